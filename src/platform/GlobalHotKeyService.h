#pragma once

#include "platform/core/Expected.h"

#include <QObject>
#include <QString>

#include <optional>

// Which registration a hot-key press belongs to: a four-character signature and a number.
struct HotKeyIdentifier {
    quint32 signature = 0;
    quint32 id = 0;

    friend bool operator==(const HotKeyIdentifier&, const HotKeyIdentifier&) = default;
};

// System-wide hot keys. Keys are given as virtual key codes in the Carbon numbering and
// Carbon modifier bits (command 0x100, shift 0x200, option 0x800, control 0x1000), the form
// the hot-key setting stores; each implementation maps them to its desktop's keys. GUI thread.
class GlobalHotKeyService : public QObject {
    Q_OBJECT

public:
    struct Error {
        // X11's BadAccess: another client, or one of the desktop's own shortcuts, holds the key.
        static constexpr int takenStatus = 10;
        // The desktop binds the key and holds none for it: the user gives it one in the desktop's
        // shortcut settings.
        static constexpr int noKeyStatus = -10;

        // The desktop's own status code (on X11 the X error code, e.g. 10 for BadAccess).
        int status = 0;
        QString message;
        // The desktop's own shortcut that holds the key, in words the user finds in the system's
        // shortcut settings ("KRunner", "activate-window-menu"); empty when not known.
        QString holder = {};

        friend bool operator==(const Error&, const Error&) = default;
    };

    using QObject::QObject;

    // Starts delivering presses of registered keys as hotKeyPressed; calling it again does nothing.
    virtual Expected<void, Error> startListening() = 0;
    // Grabs the key for the identifier, replacing an earlier key of the same identifier.
    // Fails, grabbing nothing, when another client holds the key.
    virtual Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                                 quint32 carbonModifiers) = 0;
    // Releases the identifier's key; an unknown identifier does nothing.
    virtual void unregisterHotKey(HotKeyIdentifier identifier) = 0;

    // Whether the desktop binds the key rather than the application's own grab: the desktop
    // then decides the key (the user changes it in the system's shortcut settings) and names
    // the trigger in force.
    virtual bool isKeyDecidedByDesktop() const { return false; }
    // The trigger the desktop reports for the key ("Alt+Space"), in its own words; empty while
    // it has said none, and where the application's grab decides the key.
    virtual QString desktopTrigger() const { return {}; }
    // Whether the key reaches the application only while an X11 window is in front: an X11 grab
    // in a Wayland session, where the desktop holds no key for the application (weston, GNOME
    // without its settings daemon), sees no key typed into a native window.
    virtual bool isLimitedToX11Windows() const { return false; }
    // Where the desktop binds the key: it has not answered for it yet (its portal, or the backend
    // behind it, is starting, restarting or hung) and is asked again until it does, the
    // application's own grab holding the key meanwhile where it can. Told through
    // desktopBindingChanged as it changes.
    virtual bool isWaitingForDesktop() const { return false; }

    // Where the desktop asks the user before it binds the key (GNOME's dialog for a portal's
    // shortcuts): whether it is asking now, or the user said no. Told through
    // desktopBindingChanged as it changes.
    enum class DesktopConsent { notAsked, asking, declined };
    Q_ENUM(DesktopConsent)
    virtual DesktopConsent desktopConsent() const { return DesktopConsent::notAsked; }
    // Whether the desktop tells when the key of a press comes up again (hotKeyReleased). A window
    // given the keyboard while the key is still down may count it down for good under Xwayland,
    // whose compositor took the release, and repeat it: the press is best acted on once it is up.
    virtual bool tellsReleases() const { return false; }

Q_SIGNALS:
    // Once per press of a registered key (a key held down does not repeat).
    void hotKeyPressed(HotKeyIdentifier identifier);
    // The key of that press came up, where the desktop tells it (see tellsReleases).
    void hotKeyReleased(HotKeyIdentifier identifier);
    // The desktop answered after registerHotKey returned: it bound the key (its trigger may
    // have changed) or, with `error`, the key is not held after all.
    void desktopBindingChanged(HotKeyIdentifier identifier, std::optional<GlobalHotKeyService::Error> error);
    // The user gave the key another combination in the desktop's own shortcut settings, where the
    // desktop keeps the key as the application wrote it: the application's setting follows.
    void desktopKeyChanged(HotKeyIdentifier identifier, quint32 keyCode, quint32 carbonModifiers);
};
