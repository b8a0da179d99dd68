/*
 * Wraps an inner service, re-emitting its signals, and asks the desktop who holds a key before
 * passing a registration inward. A lookup that answers at once decides the returned result
 * directly. An awaited lookup returns success at once and reports the outcome later through
 * desktopBindingChanged. m_latest stamps each identifier with a rising counter so an answer
 * arriving after a newer registration or a release is ignored.
 */
#include "platform/desktops/DesktopHeldKeyGuard.h"

#include "platform/core/AppLog.h"
#include "platform/portal/PortalGlobalHotKeyService.h"

#include <QPointer>

namespace {

// X11's BadAccess, which the grab reports for a key another client holds.
constexpr int takenStatus = 10;

}  // namespace

DesktopHeldKeyGuard::DesktopHeldKeyGuard(std::unique_ptr<GlobalHotKeyService> inner, Lookup holderOf, QObject* parent)
    : GlobalHotKeyService(parent), m_inner(std::move(inner)), m_holderOf(std::move(holderOf)) {
    // Listeners connect to the guard only, so every inner signal must pass through.
    connect(m_inner.get(), &GlobalHotKeyService::hotKeyPressed, this, &GlobalHotKeyService::hotKeyPressed);
    connect(m_inner.get(), &GlobalHotKeyService::hotKeyReleased, this, &GlobalHotKeyService::hotKeyReleased);
    connect(m_inner.get(), &GlobalHotKeyService::desktopBindingChanged, this,
            &GlobalHotKeyService::desktopBindingChanged);
    connect(m_inner.get(), &GlobalHotKeyService::desktopKeyChanged, this, &GlobalHotKeyService::desktopKeyChanged);
}

DesktopHeldKeyGuard::~DesktopHeldKeyGuard() = default;

// Plasma is asked asynchronously, GNOME synchronously. Any other desktop gets an empty Lookup, so
// registerHotKey() goes straight to the inner service.
DesktopHeldKeyGuard::Lookup DesktopHeldKeyGuard::desktopLookup(DesktopKeyBindings::Desktop desktop,
                                                               QDBusConnection bus) {
    if (desktop == DesktopKeyBindings::Desktop::kde) {
        return {{}, [bus](quint32 keyCode, quint32 modifiers) {
                    return DesktopKeyBindings::kdeHolderOfAsync(bus, keyCode, modifiers,
                                                                PortalGlobalHotKeyService::sessionToken);
                }};
    }
    if (desktop == DesktopKeyBindings::Desktop::gnome)
        return {
            [](quint32 keyCode, quint32 modifiers) { return DesktopKeyBindings::gnomeHolderOf(keyCode, modifiers); },
            {}};
    return {};
}

Expected<void, GlobalHotKeyService::Error> DesktopHeldKeyGuard::startListening() {
    return m_inner->startListening();
}

Expected<void, GlobalHotKeyService::Error> DesktopHeldKeyGuard::registerHotKey(HotKeyIdentifier identifier,
                                                                               quint32 keyCode,
                                                                               quint32 carbonModifiers) {
    // Pre-increment makes the first stamp 1. Registering one identifier twice stamps 1 then 2, so
    // the first answer compares 1 against 2 and is dropped.
    m_latest[keyOf(identifier)] = ++m_registrations;
    // An awaited lookup takes precedence over an immediate one when both are set.
    if (m_holderOf.awaited) {
        registerWhenAnswered(identifier, keyCode, carbonModifiers);
        return {};
    }
    if (const std::optional<QString> holder =
            m_holderOf.atOnce ? m_holderOf.atOnce(keyCode, carbonModifiers) : std::nullopt)
        return unexpected(refuse(identifier, *holder));
    return m_inner->registerHotKey(identifier, keyCode, carbonModifiers);
}

void DesktopHeldKeyGuard::unregisterHotKey(HotKeyIdentifier identifier) {
    // With the stamp gone, a pending answer for this identifier finds no entry and does nothing.
    m_latest.erase(keyOf(identifier));
    m_inner->unregisterHotKey(identifier);
}

GlobalHotKeyService::Error DesktopHeldKeyGuard::refuse(HotKeyIdentifier identifier, const QString& holder) {
    // The earlier key of the identifier is released, as a successful grab would replace it.
    m_inner->unregisterHotKey(identifier);
    AppLog::warning(u"HotKey", QStringLiteral("the desktop keeps the key for its own shortcut \"%1\"").arg(holder));
    // The holder's name also travels in the error so callers can show which shortcut holds the
    // key.
    return Error{takenStatus, QStringLiteral("the desktop keeps the key for \"%1\"").arg(holder), holder};
}

void DesktopHeldKeyGuard::registerWhenAnswered(HotKeyIdentifier identifier, quint32 keyCode, quint32 carbonModifiers) {
    // Everything is taken by value because the coroutine outlives this call. The registration
    // stamp is the one registerHotKey() has just assigned.
    [](QPointer<DesktopHeldKeyGuard> self, AwaitedHolderLookup lookup, HotKeyIdentifier identifier, quint32 keyCode,
       quint32 carbonModifiers, quint64 registration) -> QCoro::Task<void> {
        const std::optional<QString> holder = co_await lookup(keyCode, carbonModifiers);
        // The guard was destroyed while the desktop was being asked.
        if (!self)
            co_return;
        // A later registration of the identifier, or its release, has made this one moot.
        if (const auto latest = self->m_latest.find(keyOf(identifier));
            latest == self->m_latest.end() || latest->second != registration)
            co_return;
        if (holder) {
            Q_EMIT self->desktopBindingChanged(identifier, self->refuse(identifier, *holder));
            co_return;
        }
        // The desktop named no holder, or its lookup gave up: the inner service decides, and its
        // answer is reported, with no error meaning success.
        const auto grabbed = self->m_inner->registerHotKey(identifier, keyCode, carbonModifiers);
        Q_EMIT self->desktopBindingChanged(identifier, grabbed ? std::nullopt : std::optional<Error>(grabbed.error()));
    }(this, m_holderOf.awaited, identifier, keyCode, carbonModifiers, m_registrations);
}
