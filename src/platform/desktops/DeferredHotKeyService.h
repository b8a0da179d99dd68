#pragma once

#include "platform/GlobalHotKeyService.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>

// The hot key of a session whose way (the desktop portal, a GNOME custom shortcut, the X11 grab)
// is decided by what the desktop answers over D-Bus, which is awaited, never waited for: the
// application starts and shows meanwhile. Until the choice has come, registrations are held (the
// latest key of each identifier) and reported as done; once it has come they are made on the chosen
// service, each one's outcome told through desktopBindingChanged, and everything after goes to it.
// A choice that gives no service leaves the key unheld. The way may be chosen again later (the
// desktop's services came or went): the keys registered then leave the service chosen before and are
// made on the new one, each one's outcome told again. GUI thread.
class DeferredHotKeyService : public GlobalHotKeyService {
    Q_OBJECT

public:
    using Choice = QCoro::Task<std::unique_ptr<GlobalHotKeyService>>;

    // `choice` is already running (a coroutine that takes nothing by reference).
    explicit DeferredHotKeyService(Choice choice, QObject* parent = nullptr);
    ~DeferredHotKeyService() override;

    // Whether the choice has come.
    bool isChosen() const { return m_chosen; }
    // The chosen service; none before the choice, or when it gave none.
    GlobalHotKeyService* chosen() const { return m_service.get(); }
    // Another way was chosen: the keys registered leave the service chosen before, which goes, and
    // are made on `service`. Before the first choice has come, that choice is then moot.
    void replace(std::unique_ptr<GlobalHotKeyService> service);

    Expected<void, Error> startListening() override;
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                         quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;
    bool isKeyDecidedByDesktop() const override { return m_service && m_service->isKeyDecidedByDesktop(); }
    bool isLimitedToX11Windows() const override { return m_service && m_service->isLimitedToX11Windows(); }
    bool isWaitingForDesktop() const override { return m_service && m_service->isWaitingForDesktop(); }
    QString desktopTrigger() const override { return m_service ? m_service->desktopTrigger() : QString(); }
    DesktopConsent desktopConsent() const override {
        return m_service ? m_service->desktopConsent() : DesktopConsent::notAsked;
    }
    bool tellsReleases() const override { return m_service && m_service->tellsReleases(); }

private:
    struct Key {
        quint32 keyCode = 0;
        quint32 carbonModifiers = 0;
    };
    static quint64 keyOf(HotKeyIdentifier identifier) { return (quint64(identifier.signature) << 32) | identifier.id; }
    void choose(std::unique_ptr<GlobalHotKeyService> service);

    bool m_chosen = false;
    std::unique_ptr<GlobalHotKeyService> m_service;
    bool m_listening = false;
    // Registered before the choice, to be made on the chosen service.
    std::map<quint64, std::pair<HotKeyIdentifier, Key>> m_held;
    // Registered and not released: what another way chosen later takes over.
    std::map<quint64, std::pair<HotKeyIdentifier, Key>> m_registered;
};
