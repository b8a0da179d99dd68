#pragma once

#include "platform/GlobalHotKeyService.h"

#include <QMetaObject>

#include <functional>
#include <initializer_list>
#include <optional>

// One system-wide hot key that calls a handler when pressed; it is how the floating panel is
// summoned over other applications. One manager stands for one key combination: when the
// setting changes, the owner unregisters the old manager and makes a new one. GUI thread.
class HotKeyManager {
public:
    // Carbon modifier bits, as the hot-key setting stores them.
    class Modifier {
    public:
        static constexpr quint32 command = 0x100;
        static constexpr quint32 shift = 0x200;
        static constexpr quint32 option = 0x800;
        static constexpr quint32 control = 0x1000;

        constexpr Modifier() = default;
        constexpr explicit Modifier(quint32 rawValue) : m_raw(rawValue) {}
        constexpr Modifier(std::initializer_list<Modifier> members) {
            for (Modifier member : members)
                m_raw |= member.m_raw;
        }

        constexpr quint32 rawValue() const { return m_raw; }
        constexpr bool isEmpty() const { return m_raw == 0; }
        constexpr bool contains(Modifier other) const { return (m_raw & other.m_raw) == other.m_raw; }
        constexpr bool isSubset(Modifier of) const { return of.contains(*this); }
        constexpr bool isDisjoint(Modifier with) const { return (m_raw & with.m_raw) == 0; }
        constexpr Modifier operator|(Modifier other) const { return Modifier(m_raw | other.m_raw); }
        constexpr Modifier operator&(Modifier other) const { return Modifier(m_raw & other.m_raw); }
        constexpr Modifier operator^(Modifier other) const { return Modifier(m_raw ^ other.m_raw); }
        constexpr void insert(Modifier member) { m_raw |= member.m_raw; }
        constexpr void remove(Modifier member) { m_raw &= ~member.m_raw; }

        friend constexpr bool operator==(Modifier, Modifier) = default;

    private:
        quint32 m_raw = 0;
    };

    // "ZUMV" packed into 32 bits, the first character in the highest byte.
    static constexpr quint32 signature = (quint32('Z') << 24) | (quint32('U') << 16) | (quint32('M') << 8) | 'V';
    static constexpr HotKeyIdentifier hotKeyID{signature, 1};

    HotKeyManager(GlobalHotKeyService& service, quint32 keyCode, Modifier modifiers, std::function<void()> handler);
    // Discarding a manager does not unregister it: the owner calls unregister first.
    ~HotKeyManager();
    HotKeyManager(const HotKeyManager&) = delete;
    HotKeyManager& operator=(const HotKeyManager&) = delete;

    quint32 keyCode() const { return m_keyCode; }
    Modifier modifiers() const { return m_modifiers; }
    bool isInstalled() const { return bool(m_handlerConnection); }
    bool isRegistered() const { return m_registered; }
    // Why the last install or registration failed; none after a success.
    const std::optional<GlobalHotKeyService::Error>& failure() const { return m_failure; }

    // Starts handling presses; a failure writes "HotKey InstallEventHandler failed: <status>".
    void install();
    // Grabs the key; a failure writes "HotKey RegisterEventHotKey failed: <status>, keyCode=<k>,
    // modifiers=<m>" and leaves no key active.
    void registerHotKey();
    // Releases the key and stops handling presses; calling it again does nothing.
    void unregister();

private:
    void handlePress(HotKeyIdentifier identifier);

    GlobalHotKeyService& m_service;
    quint32 m_keyCode = 0;
    Modifier m_modifiers;
    std::function<void()> m_handler;
    QMetaObject::Connection m_handlerConnection;
    bool m_registered = false;
    std::optional<GlobalHotKeyService::Error> m_failure;
};
