/*
 * Holds registrations until a chosen service arrives, then replays them on it. The constructor
 * starts a coroutine that awaits the choice and hands the result to choose(). choose() forwards
 * the service's signals as this object's own, starts the service if startListening() already ran,
 * and replays m_held through registerHotKey(). m_registered mirrors every live key so that
 * replace() can strip them from the old service and feed them back through m_held.
 */
#include "platform/desktops/DeferredHotKeyService.h"

#include "platform/core/AppLog.h"

#include <QPointer>

DeferredHotKeyService::DeferredHotKeyService(Choice choice, QObject* parent) : GlobalHotKeyService(parent) {
    // The QPointer becomes null if this object is destroyed first. In that case, or when replace()
    // has already chosen, the late service is dropped with `service`.
    [](QPointer<DeferredHotKeyService> self, Choice choice) -> QCoro::Task<void> {
        std::unique_ptr<GlobalHotKeyService> service = co_await std::move(choice);
        if (self && !self->m_chosen)
            self->choose(std::move(service));
    }(this, std::move(choice));
}

DeferredHotKeyService::~DeferredHotKeyService() = default;

Expected<void, GlobalHotKeyService::Error> DeferredHotKeyService::startListening() {
    m_listening = true;
    // Before the choice this only records the wish; choose() starts the service then.
    if (m_chosen && m_service)
        return m_service->startListening();
    return {};
}

Expected<void, GlobalHotKeyService::Error> DeferredHotKeyService::registerHotKey(HotKeyIdentifier identifier,
                                                                                 quint32 keyCode,
                                                                                 quint32 carbonModifiers) {
    // Recorded in every state so replace() can carry the key over. A later key for the same
    // identifier overwrites the earlier one. For example, signature 1 and id 2 give the map key
    // 2^32 + 2.
    m_registered[keyOf(identifier)] = {identifier, Key{keyCode, carbonModifiers}};
    if (!m_chosen) {
        m_held[keyOf(identifier)] = {identifier, Key{keyCode, carbonModifiers}};
        return {};
    }
    // The choice came but gave no service.
    if (!m_service)
        return unexpected(Error{-1, QStringLiteral("no way to hold a global key in this session")});
    return m_service->registerHotKey(identifier, keyCode, carbonModifiers);
}

void DeferredHotKeyService::unregisterHotKey(HotKeyIdentifier identifier) {
    m_held.erase(keyOf(identifier));
    m_registered.erase(keyOf(identifier));
    if (m_service)
        m_service->unregisterHotKey(identifier);
}

void DeferredHotKeyService::replace(std::unique_ptr<GlobalHotKeyService> service) {
    if (m_service) {
        for (const auto& [key, registered] : m_registered)
            m_service->unregisterHotKey(registered.first);
        // Cut the forwarding first so signals the old service emits while it is torn down do not
        // reach this object's listeners.
        disconnect(m_service.get(), nullptr, this, nullptr);
        m_service.reset();
    }
    // Every live key becomes held again, so choose() re-registers all of them on the new service.
    m_held = m_registered;
    choose(std::move(service));
}

void DeferredHotKeyService::choose(std::unique_ptr<GlobalHotKeyService> service) {
    // Set before the replay below, so registerHotKey() forwards to the service instead of holding
    // the key again.
    m_chosen = true;
    m_service = std::move(service);
    if (m_service) {
        connect(m_service.get(), &GlobalHotKeyService::hotKeyPressed, this, &GlobalHotKeyService::hotKeyPressed);
        connect(m_service.get(), &GlobalHotKeyService::hotKeyReleased, this, &GlobalHotKeyService::hotKeyReleased);
        connect(m_service.get(), &GlobalHotKeyService::desktopBindingChanged, this,
                &GlobalHotKeyService::desktopBindingChanged);
        // A key the user gave in the desktop's own settings: the application's setting follows it.
        connect(m_service.get(), &GlobalHotKeyService::desktopKeyChanged, this,
                &GlobalHotKeyService::desktopKeyChanged);
    }
    std::optional<Error> listening;
    // If the service cannot start, each held key is reported with that start error instead of
    // being registered.
    if (m_listening && m_service) {
        if (const auto started = m_service->startListening(); !started)
            listening = started.error();
    }
    for (const auto& [key, held] : std::exchange(m_held, {})) {
        const auto& [identifier, wanted] = held;
        if (listening) {
            Q_EMIT desktopBindingChanged(identifier, listening);
            continue;
        }
        const auto registered = registerHotKey(identifier, wanted.keyCode, wanted.carbonModifiers);
        // A service that answers later says so itself.
        Q_EMIT desktopBindingChanged(identifier, registered ? std::nullopt : std::optional<Error>(registered.error()));
    }
}
