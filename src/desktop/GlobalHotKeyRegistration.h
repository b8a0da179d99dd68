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
class GlobalHotKeyRegistration : public QObject {
    Q_OBJECT

public:
    GlobalHotKeyRegistration(GlobalHotKeyService& service, OperationSettingsStore& settings,
                             std::function<void()> handler, QObject* parent = nullptr);
    ~GlobalHotKeyRegistration() override;

    // Replaces the current manager by one for the setting.
    void apply(const HotKeySetting& setting);
    // Releases the key (at quit).
    void unregister();

    const HotKeyManager* manager() const { return m_manager.get(); }

private:
    GlobalHotKeyService& m_service;
    std::function<void()> m_handler;
    std::unique_ptr<HotKeyManager> m_manager;
};
