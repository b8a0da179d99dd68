/*
 * Keeps one global hot key registered to match the stored setting, and reports its state. Each
 * setting change replaces the HotKeyManager: the old one is unregistered first, then a new one is
 * installed and registered with the setting's key code and modifiers. Answers from the desktop
 * service go through setRegistered. A key the user changed in the desktop's own settings is
 * written back to the settings store. setRegistered alone derives the unavailability, trigger
 * text, holder, limited and waiting state, stores it, hands it to the settings store and emits a
 * signal for each part that changed.
 */
#include "desktop/GlobalHotKeyRegistration.h"

#include "config/OperationSettingsStore.h"
#include "platform/core/AppLog.h"

GlobalHotKeyRegistration::GlobalHotKeyRegistration(GlobalHotKeyService& service, OperationSettingsStore& settings,
                                                   std::function<void()> handler, QObject* parent)
    : QObject(parent), m_service(service), m_settings(settings), m_handler(std::move(handler)) {
    connect(&settings, &OperationSettingsStore::hotKeySettingChanged, this, &GlobalHotKeyRegistration::apply);
    connect(&service, &GlobalHotKeyService::desktopBindingChanged, this,
            &GlobalHotKeyRegistration::onDesktopBindingChanged);
    connect(&service, &GlobalHotKeyService::desktopKeyChanged, this, &GlobalHotKeyRegistration::onDesktopKeyChanged);
    // Registers at once with the stored key. Later changes arrive through hotKeySettingChanged.
    apply(settings.hotKeySetting());
}

GlobalHotKeyRegistration::~GlobalHotKeyRegistration() {
    // The key is unregistered with the service before the manager is destroyed, not just dropped.
    releaseManager();
}

void GlobalHotKeyRegistration::apply(const HotKeySetting& setting) {
    // The old key is unregistered before the new manager registers, so the two are not held
    // together.
    releaseManager();
    m_manager = std::make_unique<HotKeyManager>(m_service, setting.keyCode,
                                                HotKeyManager::Modifier(setting.modifiersRawValue), m_handler);
    m_manager->install();
    m_manager->registerHotKey();
    setRegistered(m_manager->isRegistered(), m_manager->failure());
}

void GlobalHotKeyRegistration::unregister() {
    releaseManager();
    // With no failure the state ends as not registered with unavailability none. Waiting turns
    // false because no manager remains.
    setRegistered(false, std::nullopt);
}

bool GlobalHotKeyRegistration::isKeyDecidedByDesktop() const {
    return m_service.isKeyDecidedByDesktop();
}

void GlobalHotKeyRegistration::onDesktopBindingChanged(HotKeyIdentifier identifier,
                                                       const std::optional<GlobalHotKeyService::Error>& error) {
    // Answers for another identifier, or ones arriving after unregister, are ignored.
    if (!m_manager || identifier != HotKeyManager::hotKeyID)
        return;
    // The desktop's error takes precedence over the manager's own failure, and registered holds
    // only when no error came.
    setRegistered(!error && m_manager->isRegistered(), error ? error : m_manager->failure());
}

void GlobalHotKeyRegistration::onDesktopKeyChanged(HotKeyIdentifier identifier, quint32 keyCode,
                                                   quint32 carbonModifiers) {
    const HotKeySetting key{keyCode, carbonModifiers};
    // Nothing is written when the desktop's key already equals the setting.
    if (!m_manager || identifier != HotKeyManager::hotKeyID || key == m_settings.hotKeySetting())
        return;
    // The user changed the key where the desktop keeps it: the setting follows, so the interface
    // shows the key in force and the next start keeps it. A preset's key selects the preset.
    AppLog::info(u"HotKey", QStringLiteral("the desktop's settings give the panel's key as %1; the setting follows")
                                .arg(key.shortcutText()));
    if (key == HotKeySetting::optionSpace())
        m_settings.selectHotKeyPreset(HotKeyPreset::optionSpace);
    else if (key == HotKeySetting::controlCommandZ())
        m_settings.selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    else
        m_settings.setCustomHotKey(key);
}

void GlobalHotKeyRegistration::releaseManager() {
    // Unregisters before reset so the service releases the key even though the manager is about to
    // go.
    if (m_manager)
        m_manager->unregister();
    m_manager.reset();
}

void GlobalHotKeyRegistration::setRegistered(bool registered,
                                             const std::optional<GlobalHotKeyService::Error>& failure) {
    using Error = GlobalHotKeyService::Error;
    const GlobalHotKeyService::DesktopConsent consent = m_service.desktopConsent();
    // While the desktop asks the user, the key is not held yet, for no fault.
    const Unavailability unavailability =
        registered || !failure || consent == GlobalHotKeyService::DesktopConsent::asking ? Unavailability::none
        : failure->status == Error::takenStatus                                          ? Unavailability::taken
        : failure->status == Error::noKeyStatus ? Unavailability::noKeyFromDesktop
                                                : Unavailability::notAvailableInSession;
    // The trigger text stays empty while the key is not registered.
    const QString trigger = registered ? HotKeySetting::desktopTriggerText(m_service.desktopTrigger()) : QString();
    const QString holder = unavailability == Unavailability::taken ? failure->holder : QString();
    // Each change flag is taken against the stored value before it is overwritten. All members are
    // updated before any signal, so slots read the complete new state.
    const bool registeredChanged = registered != m_registered;
    const bool unavailabilityChanged = unavailability != m_unavailability;
    const bool triggerChanged = trigger != m_desktopTrigger;
    m_registered = registered;
    m_unavailability = unavailability;
    m_desktopTrigger = trigger;
    const bool holderChanged = holder != m_holder;
    m_holder = holder;
    const bool limited = registered && m_service.isLimitedToX11Windows();
    const bool limitedChanged = limited != m_limitedToX11Windows;
    m_limitedToX11Windows = limited;
    // Waiting counts only while a manager exists.
    const bool waiting = m_manager && m_service.isWaitingForDesktop();
    const bool waitingChanged = waiting != m_waitingForDesktop;
    m_waitingForDesktop = waiting;
    const bool consentChanged = consent != m_desktopConsent;
    m_desktopConsent = consent;
    // The settings store gets the trigger and flags on every call, whether or not anything
    // changed.
    m_settings.setDesktopShortcut(trigger, registered, limited, waiting);
    // Logs only when a new holder appears, not on every repeated answer.
    if (holderChanged && !holder.isEmpty())
        AppLog::warning(
            u"HotKey",
            QStringLiteral("the panel's key does not work: the desktop's shortcut \"%1\" holds it").arg(holder));
    if (waitingChanged && waiting)
        AppLog::info(u"HotKey", QStringLiteral("the panel's key waits for the desktop, which has not answered for it "
                                               "yet; %1 meanwhile")
                                    .arg(limited ? QStringLiteral("it works only while an X11 window is in front")
                                                 : QStringLiteral("it does not work")));
    else if (limitedChanged && limited && !waiting)
        AppLog::info(u"HotKey", QStringLiteral("the panel's key works only while an X11 window is in front: the "
                                               "desktop holds no key for the application here"));
    if (registeredChanged)
        Q_EMIT isRegisteredChanged(registered);
    // The holder is part of what unavailability reports, so a new holder re-emits even when the
    // kind stays taken.
    if (unavailabilityChanged || holderChanged)
        Q_EMIT this->unavailabilityChanged(unavailability);
    if (triggerChanged)
        Q_EMIT desktopTriggerChanged(trigger);
    if (limitedChanged)
        Q_EMIT isLimitedToX11WindowsChanged(limited);
    if (waitingChanged)
        Q_EMIT isWaitingForDesktopChanged(waiting);
    if (consentChanged)
        Q_EMIT desktopConsentChanged(consent);
}
