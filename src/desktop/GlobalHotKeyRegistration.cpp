#include "desktop/GlobalHotKeyRegistration.h"

#include "config/OperationSettingsStore.h"

GlobalHotKeyRegistration::GlobalHotKeyRegistration(GlobalHotKeyService& service, OperationSettingsStore& settings,
                                                   std::function<void()> handler, QObject* parent)
    : QObject(parent), m_service(service), m_handler(std::move(handler)) {
    connect(&settings, &OperationSettingsStore::hotKeySettingChanged, this, &GlobalHotKeyRegistration::apply);
    apply(settings.hotKeySetting());
}

GlobalHotKeyRegistration::~GlobalHotKeyRegistration() {
    unregister();
}

void GlobalHotKeyRegistration::apply(const HotKeySetting& setting) {
    unregister();
    m_manager = std::make_unique<HotKeyManager>(m_service, setting.keyCode,
                                                HotKeyManager::Modifier(setting.modifiersRawValue), m_handler);
    m_manager->install();
    m_manager->registerHotKey();
}

void GlobalHotKeyRegistration::unregister() {
    if (m_manager)
        m_manager->unregister();
    m_manager.reset();
}
