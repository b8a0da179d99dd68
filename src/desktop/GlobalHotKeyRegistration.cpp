#include "desktop/GlobalHotKeyRegistration.h"

#include "config/OperationSettingsStore.h"

GlobalHotKeyRegistration::GlobalHotKeyRegistration(GlobalHotKeyService& service, OperationSettingsStore& settings,
                                                   std::function<void()> handler, QObject* parent)
    : QObject(parent), m_service(service), m_handler(std::move(handler)) {
    connect(&settings, &OperationSettingsStore::hotKeySettingChanged, this, &GlobalHotKeyRegistration::apply);
    apply(settings.hotKeySetting());
}

GlobalHotKeyRegistration::~GlobalHotKeyRegistration() {
    releaseManager();
}

void GlobalHotKeyRegistration::apply(const HotKeySetting& setting) {
    releaseManager();
    m_manager = std::make_unique<HotKeyManager>(m_service, setting.keyCode,
                                                HotKeyManager::Modifier(setting.modifiersRawValue), m_handler);
    m_manager->install();
    m_manager->registerHotKey();
    setRegistered(m_manager->isRegistered());
}

void GlobalHotKeyRegistration::unregister() {
    releaseManager();
    setRegistered(false);
}

void GlobalHotKeyRegistration::releaseManager() {
    if (m_manager)
        m_manager->unregister();
    m_manager.reset();
}

void GlobalHotKeyRegistration::setRegistered(bool registered) {
    if (registered == m_registered)
        return;
    m_registered = registered;
    Q_EMIT isRegisteredChanged(registered);
}
