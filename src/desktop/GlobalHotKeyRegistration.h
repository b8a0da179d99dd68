#pragma once

#include "config/HotKeySetting.h"
#include "desktop/HotKeyManager.h"

#include <QObject>

#include <functional>
#include <memory>

class GlobalHotKeyService;
class OperationSettingsStore;

// Keeps the one global hot key registered for the operation settings' hot key: registered at
// once, and again with a new manager whenever the setting is published. GUI thread.
//
// Whether the desktop actually grabbed the key is published as `isRegistered`: another program
// or the window manager may hold the combination, and the settings page says so.
class GlobalHotKeyRegistration : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
    Q_PROPERTY(Unavailability unavailability READ unavailability NOTIFY unavailabilityChanged)
    Q_PROPERTY(QString desktopTrigger READ desktopTrigger NOTIFY desktopTriggerChanged)
    Q_PROPERTY(bool isLimitedToX11Windows READ isLimitedToX11Windows NOTIFY isLimitedToX11WindowsChanged)
    Q_PROPERTY(bool isWaitingForDesktop READ isWaitingForDesktop NOTIFY isWaitingForDesktopChanged)
    Q_PROPERTY(GlobalHotKeyService::DesktopConsent desktopConsent READ desktopConsent NOTIFY desktopConsentChanged)

public:
    // Why the key is not held: another program or the window manager holds the combination, the
    // desktop that binds the key holds none for it, or this session offers no way to hold a global
    // key at all (no X display and no portal).
    enum class Unavailability { none, taken, noKeyFromDesktop, notAvailableInSession };
    Q_ENUM(Unavailability)

    GlobalHotKeyRegistration(GlobalHotKeyService& service, OperationSettingsStore& settings,
                             std::function<void()> handler, QObject* parent = nullptr);
    ~GlobalHotKeyRegistration() override;

    // Replaces the current manager by one for the setting.
    void apply(const HotKeySetting& setting);
    // Releases the key (at quit).
    void unregister();

    const HotKeyManager* manager() const { return m_manager.get(); }
    // The current setting's key is grabbed.
    bool isRegistered() const { return m_registered; }
    Unavailability unavailability() const { return m_unavailability; }
    // Whether the desktop binds the key and decides it (the user changes it in the system's
    // shortcut settings, not on the settings page).
    bool isKeyDecidedByDesktop() const;
    // The trigger the desktop reports for the key; empty where it reports none.
    QString desktopTrigger() const { return m_desktopTrigger; }
    // The key is held, but reaches the application only while an X11 window is in front (an X11
    // grab in a Wayland session whose desktop holds no key for the application).
    bool isLimitedToX11Windows() const { return m_limitedToX11Windows; }
    // The desktop that binds the key has not answered for it yet and is asked again until it does;
    // meanwhile the key is held by the application's own grab (isLimitedToX11Windows), or not at all.
    bool isWaitingForDesktop() const { return m_waitingForDesktop; }
    // While the key is taken: the desktop's own shortcut that holds it, as the user finds it in
    // the system's shortcut settings; empty when another program holds it or it is not known.
    QString holder() const { return m_holder; }
    // Where the desktop asks the user before it binds the key: whether it is asking now (the key
    // works once the user agrees), or the user declined.
    GlobalHotKeyService::DesktopConsent desktopConsent() const { return m_desktopConsent; }

Q_SIGNALS:
    void isRegisteredChanged(bool registered);
    void unavailabilityChanged(GlobalHotKeyRegistration::Unavailability unavailability);
    void desktopTriggerChanged(const QString& trigger);
    void isLimitedToX11WindowsChanged(bool limited);
    void isWaitingForDesktopChanged(bool waiting);
    void desktopConsentChanged(GlobalHotKeyService::DesktopConsent consent);

private:
    void releaseManager();
    void setRegistered(bool registered, const std::optional<GlobalHotKeyService::Error>& failure);
    void onDesktopBindingChanged(HotKeyIdentifier identifier, const std::optional<GlobalHotKeyService::Error>& error);
    void onDesktopKeyChanged(HotKeyIdentifier identifier, quint32 keyCode, quint32 carbonModifiers);

    GlobalHotKeyService& m_service;
    OperationSettingsStore& m_settings;
    std::function<void()> m_handler;
    std::unique_ptr<HotKeyManager> m_manager;
    bool m_registered = false;
    Unavailability m_unavailability = Unavailability::none;
    QString m_desktopTrigger;
    QString m_holder;
    bool m_limitedToX11Windows = false;
    bool m_waitingForDesktop = false;
    GlobalHotKeyService::DesktopConsent m_desktopConsent = GlobalHotKeyService::DesktopConsent::notAsked;
};
