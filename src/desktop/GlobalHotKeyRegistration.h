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

public:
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

Q_SIGNALS:
    void isRegisteredChanged(bool registered);

private:
    void releaseManager();
    void setRegistered(bool registered);

    GlobalHotKeyService& m_service;
    std::function<void()> m_handler;
    std::unique_ptr<HotKeyManager> m_manager;
    bool m_registered = false;
};
