#pragma once

#include "platform/GlobalHotKeyService.h"

#include <QAbstractNativeEventFilter>
#include <QList>

#include <optional>

class X11Display;

// Hot keys as passive key grabs on the root window, made on Qt's own X connection so that
// the presses arrive through Qt's native event filter. Each key is grabbed with every
// combination of Caps Lock and Num Lock, so those locks do not disable it. Modifiers map
// Command to Super (Mod4), Control to Control, Option to Alt (Mod1) and Shift to Shift.
// Needs a QGuiApplication on the xcb platform. On Xwayland the grab sees the key only while an
// X11 window is active.
class X11GlobalHotKeyService : public GlobalHotKeyService, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11GlobalHotKeyService(QObject* parent = nullptr);
    // `onXwayland`: the display is a Wayland session's Xwayland.
    explicit X11GlobalHotKeyService(bool onXwayland, QObject* parent = nullptr);
    ~X11GlobalHotKeyService() override;

    Expected<void, Error> startListening() override;
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                         quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;
    bool isLimitedToX11Windows() const override { return m_onXwayland; }
    // The grab holds the keyboard from the key's press to its release, which it is told.
    bool tellsReleases() const override { return true; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X modifier mask of Carbon modifier bits.
    static quint16 xModifiers(quint32 carbonModifiers);

private:
    struct Grab {
        HotKeyIdentifier identifier;
        quint8 keyCode = 0;
        quint16 modifiers = 0;
        bool held = false;
        // The server time of a release of the held key not told yet: a press of the same time
        // repeats the key.
        std::optional<quint32> releasedAt = {};
    };

    QList<quint16> lockVariants() const;
    void ungrab(const Grab& grab, const QList<quint16>& variants);
    // The held key came up: its release is told.
    void endPress(Grab& grab);

    X11Display* m_lookup = nullptr;
    QList<Grab> m_grabs;
    bool m_listening = false;
    bool m_onXwayland = false;
};
