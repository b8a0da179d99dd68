#pragma once

#include "platform/GlobalHotKeyService.h"

#include <QList>

// Hot keys for tests: remembers what is registered, presses on request, and can be told
// that another client holds every key.
class FakeGlobalHotKeyService : public GlobalHotKeyService {
    Q_OBJECT

public:
    struct Registration {
        HotKeyIdentifier identifier;
        quint32 keyCode = 0;
        quint32 carbonModifiers = 0;

        friend bool operator==(const Registration&, const Registration&) = default;
    };

    using GlobalHotKeyService::GlobalHotKeyService;

    Expected<void, Error> startListening() override;
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                         quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;
    bool isKeyDecidedByDesktop() const override { return decidedByDesktop; }
    QString desktopTrigger() const override { return trigger; }
    bool isLimitedToX11Windows() const override { return limitedToX11Windows; }
    bool isWaitingForDesktop() const override { return waitingForDesktop; }
    DesktopConsent desktopConsent() const override { return consent; }
    bool tellsReleases() const override { return releasesTold; }

    // Emits hotKeyPressed for the identifier when listening, registered or not.
    void press(HotKeyIdentifier identifier);
    // Emits hotKeyReleased for the identifier when listening.
    void release(HotKeyIdentifier identifier);

    QList<Registration> registrations;
    bool listening = false;
    // Non-zero: startListening fails with this status.
    int listenFailure = 0;
    // Non-zero: registerHotKey fails with this status.
    int registerFailure = 0;
    // A desktop that binds the key itself, and the trigger it names (announce with
    // desktopBindingChanged).
    bool decidedByDesktop = false;
    QString trigger;
    // An X11 grab in a Wayland session.
    bool limitedToX11Windows = false;
    // A desktop that binds the key and has not answered yet.
    bool waitingForDesktop = false;
    DesktopConsent consent = DesktopConsent::notAsked;
    // A desktop that tells each release (the X11 grab, the portal).
    bool releasesTold = false;
};
