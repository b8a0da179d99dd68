#include "platform/portal/PortalGlobalHotKeyService.h"

#include "platform/CarbonKeySymbols.h"
#include "platform/core/AppLog.h"
#include "platform/dbus/DBusCall.h"
#include "platform/portal/DesktopPortal.h"
#include "platform/portal/PortalHostRegistry.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <utility>

namespace {

constexpr QStringView kTag = u"HotKey";
const QString& kService = DesktopPortal::service;
const QString& kPath = DesktopPortal::path;
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Long enough for the bus to start the portal (see PortalHostRegistry::deadline).
constexpr std::chrono::milliseconds kOfferedDeadline = PortalHostRegistry::deadline;

QList<PortalGlobalHotKeyService::Shortcut> shortcutsOf(const QVariant& value) {
    QList<PortalGlobalHotKeyService::Shortcut> shortcuts;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> shortcuts;
    return shortcuts;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalGlobalHotKeyService::Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalGlobalHotKeyService::Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

PortalGlobalHotKeyService::PortalGlobalHotKeyService(QDBusConnection bus, std::unique_ptr<GlobalHotKeyService> fallback,
                                                     QString description, BindingCheck bindingCheck, QObject* parent)
    : GlobalHotKeyService(parent),
      m_bus(std::move(bus)),
      m_fallback(std::move(fallback)),
      m_description(std::move(description)),
      m_bindingCheck(std::move(bindingCheck)),
      m_sessionBus(m_bus),
      m_asking(new QTimer(this)),
      m_bringBack(new QTimer(this)),
      m_retry(new QTimer(this)) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    makeRequest();
    m_bringBack->setSingleShot(true);
    m_bringBack->setInterval(bringBackAfter);
    connect(m_bringBack, &QTimer::timeout, this,
            [this] {  // The call that creates the session starts the portal again.
                restartSession(QStringLiteral("the desktop portal started again"));
            });
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &PortalGlobalHotKeyService::newSession);
    m_asking->setSingleShot(true);
    m_asking->setInterval(askingAfter);
    connect(m_asking, &QTimer::timeout, this, [this] {
        if (m_step != Step::binding)
            return;
        AppLog::info(kTag, QStringLiteral("the desktop asks the user whether the panel's key may be bound"));
        m_consent = DesktopConsent::asking;
        if (m_identifier)
            Q_EMIT desktopBindingChanged(*m_identifier,
                                         Error{-1, QStringLiteral("the desktop is asking the user for the key")});
    });
    auto* watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &PortalGlobalHotKeyService::onPortalOwnerChanged);
    connect(DesktopPortal::watchBackends(m_bus, this), &QDBusServiceWatcher::serviceOwnerChanged, this,
            &PortalGlobalHotKeyService::onBackendOwnerChanged);
    if (m_fallback) {
        connect(m_fallback.get(), &GlobalHotKeyService::hotKeyPressed, this, [this](HotKeyIdentifier identifier) {
            if ((m_usingFallback && !m_usingStore) || m_retrying)
                Q_EMIT hotKeyPressed(identifier);
        });
        connect(m_fallback.get(), &GlobalHotKeyService::hotKeyReleased, this, [this](HotKeyIdentifier identifier) {
            if ((m_usingFallback && !m_usingStore) || m_retrying)
                Q_EMIT hotKeyReleased(identifier);
        });
    }
}

void PortalGlobalHotKeyService::setShortcutStore(ShortcutMade made, std::unique_ptr<GlobalHotKeyService> store) {
    m_shortcutMade = std::move(made);
    m_store = std::move(store);
    if (!m_store)
        return;
    connect(m_store.get(), &GlobalHotKeyService::hotKeyPressed, this, [this](HotKeyIdentifier identifier) {
        if (m_usingStore)
            Q_EMIT hotKeyPressed(identifier);
    });
    connect(m_store.get(), &GlobalHotKeyService::hotKeyReleased, this, [this](HotKeyIdentifier identifier) {
        if (m_usingStore)
            Q_EMIT hotKeyReleased(identifier);
    });
    // The store answers a registration later.
    connect(m_store.get(), &GlobalHotKeyService::desktopBindingChanged, this,
            [this](HotKeyIdentifier identifier, std::optional<Error> error) {
                if (m_usingStore)
                    Q_EMIT desktopBindingChanged(identifier, error);
            });
    connect(m_store.get(), &GlobalHotKeyService::desktopKeyChanged, this,
            [this](HotKeyIdentifier identifier, quint32 keyCode, quint32 modifiers) {
                if (m_usingStore)
                    Q_EMIT desktopKeyChanged(identifier, keyCode, modifiers);
            });
}

PortalGlobalHotKeyService::~PortalGlobalHotKeyService() {
    m_request.reset();
    if (!m_ownConnection.isEmpty()) {
        PortalHostRegistry::forget(m_ownConnection);
        QDBusConnection::disconnectFromBus(m_ownConnection);
    }
}

void PortalGlobalHotKeyService::makeRequest() {
    m_request = std::make_unique<PortalRequestCall>(m_sessionBus, kInterface, QStringLiteral("zumvel_"));
    connect(m_request.get(), &PortalRequestCall::answered, this, &PortalGlobalHotKeyService::onResponse);
    connect(m_request.get(), &PortalRequestCall::failed, this, &PortalGlobalHotKeyService::refused);
}

bool PortalGlobalHotKeyService::followPortal(bool follow) {
    if (!follow) {
        m_sessionBus.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), QStringLiteral("osta{sv}"),
                                this, SLOT(onActivated(QDBusMessage)));
        m_sessionBus.disconnect(kService, kPath, kInterface, QStringLiteral("Deactivated"), QStringLiteral("osta{sv}"),
                                this, SLOT(onDeactivated(QDBusMessage)));
        m_sessionBus.disconnect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"),
                                QStringLiteral("oa(sa{sv})"), this, SLOT(onShortcutsChanged(QDBusMessage)));
        return true;
    }
    return m_sessionBus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), QStringLiteral("osta{sv}"),
                                this, SLOT(onActivated(QDBusMessage))) &&
           m_sessionBus.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), QStringLiteral("osta{sv}"),
                                this, SLOT(onDeactivated(QDBusMessage))) &&
           m_sessionBus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"),
                                QStringLiteral("oa(sa{sv})"), this, SLOT(onShortcutsChanged(QDBusMessage)));
}

QCoro::Task<bool> PortalGlobalHotKeyService::isOffered(QDBusConnection bus) {
    if (!bus.isConnected())
        co_return false;
    // The first call to the portal on the connection registers the application's id; the portal
    // may be started by it (D-Bus activation).
    co_await PortalHostRegistry::registered(bus);
    co_return (
        co_await DBusCall::property(bus, kService, kPath, kInterface, QStringLiteral("version"), kOfferedDeadline))
        .has_value();
}

QString PortalGlobalHotKeyService::portalTrigger(quint32 keyCode, quint32 carbonModifiers) {
    const std::optional<unsigned long> symbol = carbonKeySymbol(keyCode);
    const QString name = symbol ? keySymbolName(*symbol) : QString();
    if (name.isEmpty())
        return {};
    QStringList parts;
    if (carbonModifiers & 0x1000)
        parts << QStringLiteral("CTRL");
    if (carbonModifiers & 0x800)
        parts << QStringLiteral("ALT");
    if (carbonModifiers & 0x200)
        parts << QStringLiteral("SHIFT");
    if (carbonModifiers & 0x100)
        parts << QStringLiteral("LOGO");
    parts << name;
    return parts.join(u'+');
}

Expected<void, GlobalHotKeyService::Error> PortalGlobalHotKeyService::startListening() {
    if (m_listening)
        return {};
    if (!m_bus.isConnected())
        return unexpected(Error{-1, QStringLiteral("no session bus")});
    if (!followPortal(true))
        return unexpected(Error{-1, QStringLiteral("cannot follow the GlobalShortcuts portal's signals")});
    m_listening = true;
    return {};
}

Expected<void, GlobalHotKeyService::Error> PortalGlobalHotKeyService::registerHotKey(HotKeyIdentifier identifier,
                                                                                     quint32 keyCode,
                                                                                     quint32 carbonModifiers) {
    const bool anotherKey = keyCode != m_keyCode || carbonModifiers != m_modifiers;
    m_identifier = identifier;
    m_keyCode = keyCode;
    m_modifiers = carbonModifiers;
    if (m_usingFallback && !(anotherKey && m_consent == DesktopConsent::declined))
        return registerWithFallback();
    if (m_retrying) {
        // The fallback holds the key until the portal answers; the session then made proposes it.
        m_preferredTrigger = portalTrigger(keyCode, carbonModifiers);
        m_proposeAgain = m_proposeAgain || anotherKey;
        const auto registered = registerWithFallback();
        m_fallbackError = registered ? std::nullopt : std::optional<Error>(registered.error());
        // After a dialog its user left unanswered no try waits for its time: a key the user picks
        // is what asks the desktop again.
        if (anotherKey && betweenTries() && !m_retry->isActive()) {
            m_retries = 0;
            newSession();
        }
        return registered;
    }
    // The desktop decides the key; the application's choice is only proposed: once at the start,
    // and again for each key chosen later.
    m_preferredTrigger = portalTrigger(keyCode, carbonModifiers);
    if (m_usingFallback) {
        // The user declined the desktop's dialog for the key before; another key asks again.
        m_fallback->unregisterHotKey(identifier);
        m_usingFallback = false;
        m_consent = DesktopConsent::notAsked;
        AppLog::info(kTag, QStringLiteral("another key was chosen: the desktop is asked again"));
        // In a session of its own: GNOME answers a second bind request in one session with a failure.
        if (m_session.isEmpty())
            createSession();
        else
            restartSession(QStringLiteral("the desktop's dialog for the key was declined before"));
        return {};
    }
    if (m_step == Step::idle)
        createSession();
    else if (anotherKey)
        proposeKey();
    return {};
}

void PortalGlobalHotKeyService::proposeKey() {
    if (m_step != Step::bound) {
        // Proposed once the desktop has answered for the key before.
        m_proposeAgain = true;
        return;
    }
    AppLog::info(kTag,
                 QStringLiteral("the panel's key changed to %1: proposed to the desktop").arg(m_preferredTrigger));
    m_keyPicked = true;
    bindShortcuts();
}

void PortalGlobalHotKeyService::unregisterHotKey(HotKeyIdentifier identifier) {
    if (m_identifier != identifier)
        return;
    m_identifier.reset();
    if (!portalHolds() && holder())
        holder()->unregisterHotKey(identifier);
}

QList<PortalGlobalHotKeyService::Shortcut> PortalGlobalHotKeyService::wanted() const {
    QVariantMap properties{{QStringLiteral("description"), m_description}};
    if (!m_preferredTrigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), m_preferredTrigger);
    return {Shortcut{shortcutId, properties}};
}

void PortalGlobalHotKeyService::createSession() {
    const QVariantMap options{
        {QStringLiteral("session_handle_token"), sessionToken},
        {QStringLiteral("shortcuts"), QVariant::fromValue(wanted())},
    };
    call(Step::creating, QStringLiteral("CreateSession"), {options});
}

void PortalGlobalHotKeyService::bindShortcuts() {
    m_proposeAgain = false;
    m_announced.reset();
    m_bindInBoundSession = m_step == Step::bound;
    call(Step::binding, QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(wanted()), QString(), QVariantMap()});
    // A desktop that asks the user answers only once the user has; one that does not, at once.
    m_asking->start();
}

void PortalGlobalHotKeyService::call(Step step, const QString& method, const QList<QVariant>& arguments) {
    m_step = step;
    // Only a bind may wait for the user's answer in the desktop's dialog.
    m_request->call(method, arguments,
                    step == Step::binding ? PortalRequestCall::defaultDeadline : m_timing.answerDeadline);
}

void PortalGlobalHotKeyService::onResponse(uint response, const QVariantMap& results) {
    m_asking->stop();
    const std::optional<QList<Shortcut>> announced = std::exchange(m_announced, std::nullopt);
    if (m_step == Step::binding && response == 2) {
        if (announced) {
            // GNOME 48's portal grabs the keys, announces them, and then answers the request as
            // failed all the same: the keys it announced are the answer.
            AppLog::info(kTag, QStringLiteral("the desktop bound the panel's shortcut but answered its request as "
                                              "failed: the shortcuts it announced stand"));
            m_consent = DesktopConsent::notAsked;
            handleShortcuts(*announced, false);
            return;
        }
        if (m_consent == DesktopConsent::asking) {
            // GNOME answers a dialog closed without "Add" as a failure, not as the user's no.
            AppLog::info(kTag, QStringLiteral("the desktop's dialog for the key was closed without adding it"));
            response = 1;
        } else if (m_bindInBoundSession) {
            // GNOME refuses a second bind in a session: the key is proposed in a new one (where
            // GNOME keeps the key its user added, as the desktop decides it).
            restartSession(QStringLiteral("the desktop refused another bind in the hot key's session"));
            return;
        }
    }
    if (response == 1) {
        // The user said no in the desktop's dialog.
        m_consent = DesktopConsent::declined;
        fail(QStringLiteral("the user declined the desktop's request for the key"));
        return;
    }
    if (response != 0) {
        refused(QStringLiteral("the desktop refused the request (response %1)").arg(response));
        return;
    }
    if (m_step == Step::binding)
        m_consent = DesktopConsent::notAsked;
    switch (m_step) {
        case Step::creating: {
            m_session = PortalRequest::pathOf(results.value(QStringLiteral("session_handle")));
            if (m_session.isEmpty()) {
                refused(QStringLiteral("CreateSession gave no session"));
                return;
            }
            call(Step::listing, QStringLiteral("ListShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()});
            return;
        }
        case Step::listing:
            handleShortcuts(shortcutsOf(results.value(QStringLiteral("shortcuts"))), true);
            return;
        case Step::binding:
        case Step::relisting:
            handleShortcuts(shortcutsOf(results.value(QStringLiteral("shortcuts"))), false);
            return;
        case Step::idle:
        case Step::bound:
        case Step::failed:
            return;
    }
}

void PortalGlobalHotKeyService::handleShortcuts(const QList<Shortcut>& shortcuts, bool mayBind) {
    QString trigger;
    bool listed = false;
    for (const Shortcut& shortcut : shortcuts) {
        if (shortcut.id == shortcutId) {
            listed = true;
            trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    if (trigger.isEmpty() && mayBind) {
        // Not bound by the session's creation: a desktop that binds in BindShortcuts.
        bindShortcuts();
        return;
    }
    m_step = Step::bound;
    followSession(true);
    if (m_retrying)
        takeBack();
    if (m_proposeAgain) {
        // Another key was chosen meanwhile.
        m_keyPicked = true;
        bindShortcuts();
        return;
    }
    if (std::exchange(m_keyPicked, false) && m_keyAssignment) {
        assignKey();
        return;
    }
    if (!listed)
        AppLog::info(kTag, QStringLiteral("the desktop's GlobalShortcuts portal bound no key for the panel"));
    settle(trigger);
}

// The key the user picked, given where the desktop keeps the shortcut's key (the desktop may have
// kept the one it had), then the trigger in force listed again. A later settle, another binding or
// the portal given up makes the listing moot.
void PortalGlobalHotKeyService::assignKey() {
    const quint64 settle = ++m_settles;
    [](QPointer<PortalGlobalHotKeyService> self, KeyAssignment assign, quint64 settle, QDBusConnection bus,
       quint32 keyCode, quint32 modifiers, QString trigger) -> QCoro::Task<void> {
        const bool assigned = co_await assign(bus, keyCode, modifiers);
        if (!self || settle != self->m_settles || self->m_usingFallback || self->m_step != Step::bound)
            co_return;
        if (assigned)
            AppLog::info(kTag, QStringLiteral("the desktop's shortcut settings give the panel %1").arg(trigger));
        else
            AppLog::warning(
                kTag, QStringLiteral("the desktop's shortcut settings did not take %1 for the panel").arg(trigger));
        self->call(Step::relisting, QStringLiteral("ListShortcuts"),
                   {QVariant::fromValue(QDBusObjectPath(self->m_session)), QVariantMap()});
    }(this, m_keyAssignment, settle, m_bus, m_keyCode, m_modifiers, m_preferredTrigger);
}

// The trigger the portal named, checked against what the desktop really holds. The desktop is
// asked without holding the GUI thread; an answer that does not come in time leaves the
// portal's word standing. A later settle, or the portal given up, makes an earlier check moot.
void PortalGlobalHotKeyService::settle(const QString& trigger) {
    const quint64 settle = ++m_settles;
    if (trigger.isEmpty()) {
        // Bound in BindShortcuts, or changed by the user, and no key: the desktop keeps the
        // shortcut without one (Plasma 6 keeps one it once knew so for good) until the user gives it
        // one in its shortcut settings.
        m_trigger.clear();
        const QString why = QStringLiteral("the desktop holds no key for the panel's shortcut");
        AppLog::warning(kTag, why);
        if (m_identifier)
            Q_EMIT desktopBindingChanged(*m_identifier, Error{Error::noKeyStatus, why});
        return;
    }
    if (!m_bindingCheck && !m_store) {
        settled(trigger, std::nullopt);
        return;
    }
    [](QPointer<PortalGlobalHotKeyService> self, BindingCheck check, ShortcutMade made, QString trigger, quint64 settle,
       QDBusConnection bus, QDBusConnection sessionBus, quint32 keyCode, quint32 modifiers) -> QCoro::Task<void> {
        if (made) {
            const std::optional<bool> isMade = co_await made(sessionBus);
            if (!self || settle != self->m_settles || self->m_usingFallback)
                co_return;
            if (isMade == false) {
                self->useStore(trigger);
                co_return;
            }
        }
        std::optional<QString> holder;
        if (check)
            holder = co_await check(bus, keyCode, modifiers);
        if (self && settle == self->m_settles && !self->m_usingFallback)
            self->settled(trigger, holder);
    }(this, m_bindingCheck, m_store ? m_shortcutMade : ShortcutMade(), trigger, settle, m_bus, m_sessionBus, m_keyCode,
                                                                                            m_modifiers);
}

// The portal named a trigger for a shortcut the desktop never made: its presses would never come.
// The portal's session is left, and the store holds the key from now on.
void PortalGlobalHotKeyService::useStore(const QString& trigger) {
    leavePortal(true);
    AppLog::warning(kTag, QStringLiteral("the desktop's portal names %1 for a shortcut the desktop never made: the "
                                         "key is held where the desktop keeps its shortcuts instead")
                              .arg(trigger));
    if (!m_identifier)
        return;
    if (const auto registered = registerWithFallback(); !registered)
        Q_EMIT desktopBindingChanged(*m_identifier, registered.error());
}

void PortalGlobalHotKeyService::settled(const QString& trigger, const std::optional<QString>& holder) {
    if (holder) {
        m_trigger.clear();
        const QString why =
            holder->isEmpty()
                ? QStringLiteral("the desktop bound no key for the panel although its portal names %1").arg(trigger)
                : QStringLiteral("the desktop bound no key for the panel: %1 is held by \"%2\"").arg(trigger, *holder);
        AppLog::warning(kTag, why);
        if (m_identifier)
            Q_EMIT desktopBindingChanged(*m_identifier, Error{Error::takenStatus, why, *holder});
        return;
    }
    AppLog::info(kTag, QStringLiteral("the desktop's GlobalShortcuts portal holds the panel's key: %1").arg(trigger));
    m_trigger = trigger;
    if (m_identifier)
        Q_EMIT desktopBindingChanged(*m_identifier, std::nullopt);
}

void PortalGlobalHotKeyService::followSession(bool follow) {
    if (follow == m_followingSession || m_session.isEmpty())
        return;
    if (follow)
        m_followingSession = m_sessionBus.connect(kService, m_session, kSessionInterface, QStringLiteral("Closed"),
                                                  this, SLOT(onSessionClosed()));
    else
        m_followingSession = !m_sessionBus.disconnect(kService, m_session, kSessionInterface, QStringLiteral("Closed"),
                                                      this, SLOT(onSessionClosed()));
}

void PortalGlobalHotKeyService::onSessionClosed() {
    restartSession(QStringLiteral("the desktop closed the hot key's portal session"));
}

void PortalGlobalHotKeyService::onPortalOwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner) {
    if (newOwner.isEmpty()) {
        // Nothing starts a portal that ended until a program calls it: unless it comes back by
        // itself meanwhile, the session is made again, and that call starts it.
        AppLog::warning(
            kTag,
            QStringLiteral("the desktop portal left the bus: it is called again in %1 ms").arg(bringBackAfter.count()));
        if ((m_step == Step::bound || m_retrying) && !m_usingFallback)
            m_bringBack->start();
        return;
    }
    if (!oldOwner.isEmpty()) {
        restartSession(QStringLiteral("another desktop portal took over"));
        return;
    }
    // A portal where there was none: one that came back by itself, or one started by a call of this
    // service's, which is the one the call went to. Between the tries of a desktop that did not
    // answer, it is the desktop coming back: tried at once.
    if (m_bringBack->isActive() || betweenTries()) {
        m_bringBack->stop();
        restartSession(QStringLiteral("the desktop portal started again"));
    }
}

void PortalGlobalHotKeyService::onBackendOwnerChanged(const QString& service, const QString& oldOwner,
                                                      const QString& newOwner) {
    if (oldOwner.isEmpty()) {
        // A backend where there was none: one that came back by itself, or the one this service's
        // call had the bus start. Between the tries of a desktop that did not answer, it is the
        // desktop coming back: tried at once.
        if (m_bringBack->isActive() || betweenTries()) {
            m_bringBack->stop();
            restartSession(QStringLiteral("the desktop portal's backend %1 started again").arg(service));
        }
        return;
    }
    if (m_usingFallback || m_step == Step::idle)
        return;
    // The session, and any request awaited, went with the backend: the portal tells neither.
    if (newOwner.isEmpty()) {
        AppLog::warning(kTag, QStringLiteral("the desktop portal's backend %1 left the bus: the hot key's session is "
                                             "made again in %2 ms")
                                  .arg(service)
                                  .arg(bringBackAfter.count()));
        m_bringBack->start();
        return;
    }
    restartSession(QStringLiteral("another backend %1 took over behind the desktop portal").arg(service));
}

// A new portal (or a closed session) keeps no session of this run: it is created again, with the
// same token, so the desktop binds the key it kept for the application.
void PortalGlobalHotKeyService::restartSession(const QString& why) {
    if (m_usingFallback || m_step == Step::idle)
        return;
    AppLog::warning(kTag, QStringLiteral("%1: creating the hot key's portal session again").arg(why));
    // A new backend gets the tries afresh.
    m_retries = 0;
    newSession();
}

void PortalGlobalHotKeyService::newSession() {
    // One session made again, whichever way the end was seen first (the portal's, its backend's, a
    // try's time): a try still waiting would make a second one.
    m_bringBack->stop();
    m_retry->stop();
    followSession(false);
    m_request->cancel();
    m_announced.reset();
    m_session.clear();
    m_followingSession = false;
    m_keyPicked = false;
    m_step = Step::idle;
    ++m_settles;  // the old session's trigger is checked no more
    // A new unique name on the bus, so the new session's handle is not the dead one's.
    const QString previous = m_ownConnection;
    if (m_listening)
        followPortal(false);
    m_ownConnection = QStringLiteral("zumvel-hotkey-portal-%1").arg(++m_connections);
    m_sessionBus = m_busAddress.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_ownConnection)
                                          : QDBusConnection::connectToBus(m_busAddress, m_ownConnection);
    makeRequest();
    if (m_listening && !followPortal(true))
        AppLog::warning(kTag, QStringLiteral("cannot follow the GlobalShortcuts portal's signals again"));
    if (!previous.isEmpty()) {
        PortalHostRegistry::forget(previous);
        QDBusConnection::disconnectFromBus(previous);
    }
    createSession();
}

void PortalGlobalHotKeyService::onActivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (m_usingFallback || !m_identifier || arguments.size() < 2 || PortalRequest::pathOf(arguments[0]) != m_session ||
        arguments[1].toString() != shortcutId)
        return;
    AppLog::info(kTag, QStringLiteral("hot key pressed: the desktop's shortcut for the panel"));
    Q_EMIT hotKeyPressed(*m_identifier);
}

void PortalGlobalHotKeyService::onDeactivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (m_usingFallback || !m_identifier || arguments.size() < 2 || PortalRequest::pathOf(arguments[0]) != m_session ||
        arguments[1].toString() != shortcutId)
        return;
    AppLog::info(kTag, QStringLiteral("hot key released: the desktop's shortcut for the panel"));
    Q_EMIT hotKeyReleased(*m_identifier);
}

void PortalGlobalHotKeyService::onShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (m_usingFallback || arguments.size() < 2 || PortalRequest::pathOf(arguments[0]) != m_session)
        return;
    if (m_step == Step::binding) {
        // The keys a bind request grabbed, told before its answer: they settle with the answer.
        m_announced = shortcutsOf(arguments[1]);
        return;
    }
    for (const Shortcut& shortcut : shortcutsOf(arguments[1])) {
        if (shortcut.id != shortcutId)
            continue;
        const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        AppLog::info(kTag, QStringLiteral("the desktop changed the panel's key: %1").arg(trigger));
        settle(trigger);
    }
}

Expected<void, GlobalHotKeyService::Error> PortalGlobalHotKeyService::registerWithFallback() {
    GlobalHotKeyService* instead = holder();
    if (!instead)
        return unexpected(Error{-1, QStringLiteral("no way to hold a global key in this session")});
    if (const auto listening = instead->startListening(); !listening)
        return listening;
    return instead->registerHotKey(*m_identifier, m_keyCode, m_modifiers);
}

void PortalGlobalHotKeyService::dropRequest() {
    followSession(false);
    m_request->cancel();
    m_asking->stop();
    // A dialog that was asking the user went with its request (a portal that ended, a deadline).
    if (m_consent == DesktopConsent::asking)
        m_consent = DesktopConsent::notAsked;
    m_keyPicked = false;
    m_step = Step::failed;
    m_trigger.clear();
    ++m_settles;  // a check of the trigger under way is moot
}

// The portal's session is left for the rest of the run: the store or the fallback holds the key.
void PortalGlobalHotKeyService::leavePortal(bool toStore) {
    dropRequest();
    m_retry->stop();
    m_retrying = false;
    m_retries = 0;
    m_proposeAgain = false;
    m_usingFallback = true;
    m_usingStore = toStore;
}

void PortalGlobalHotKeyService::refused(const QString& why) {
    // The desktop was asking its user, who left its dialog unanswered until the request's deadline.
    const bool unanswered = m_step == Step::binding && m_consent == DesktopConsent::asking;
    dropRequest();
    const QString meanwhile =
        m_fallback ? QStringLiteral("the X11 grab holds the key") : QStringLiteral("no global key");
    const std::vector<std::chrono::milliseconds>& delays = m_timing.retryDelays;
    if (m_retries < delays.size()) {
        const std::chrono::milliseconds delay = delays[m_retries++];
        AppLog::warning(kTag,
                        QStringLiteral("GlobalShortcuts portal: %1; tried again in %2 ms (%3 of %4), %5 meanwhile")
                            .arg(why)
                            .arg(delay.count())
                            .arg(m_retries)
                            .arg(delays.size())
                            .arg(meanwhile));
        m_retry->start(delay);
    } else if (unanswered) {
        // A dialog popping up by the clock on a screen its user left: asked again when the
        // desktop's portal or backend starts again, or for another key.
        AppLog::warning(kTag, QStringLiteral("GlobalShortcuts portal: %1; the desktop's dialog for the key is not "
                                             "shown again until its portal starts again or another key is chosen, "
                                             "%2 meanwhile")
                                  .arg(why, meanwhile));
    } else {
        // Told once: the tries go on quietly until the desktop answers.
        if (m_retries == delays.size()) {
            ++m_retries;
            AppLog::warning(kTag, QStringLiteral("GlobalShortcuts portal: %1, and it was tried %2 times again; waiting "
                                                 "for the desktop: tried again every %3 s and whenever its portal "
                                                 "starts again, %4 meanwhile")
                                      .arg(why)
                                      .arg(delays.size())
                                      .arg(m_timing.waitingRetryDelay.count() / 1000.0)
                                      .arg(meanwhile));
        }
        m_retry->start(m_timing.waitingRetryDelay);
    }
    if (!std::exchange(m_retrying, true)) {
        holdWithFallback();
    } else if (m_identifier) {
        // The fallback holds the key as it did; a dialog that was asking went with its request.
        Q_EMIT desktopBindingChanged(*m_identifier, m_fallbackError);
    }
}

void PortalGlobalHotKeyService::takeBack() {
    m_retrying = false;
    m_retries = 0;
    AppLog::info(kTag, QStringLiteral("the GlobalShortcuts portal answered again: it holds the key, not the X11 grab"));
    if (m_identifier && m_fallback)
        m_fallback->unregisterHotKey(*m_identifier);
}

void PortalGlobalHotKeyService::holdWithFallback() {
    m_fallbackError.reset();
    if (!m_identifier)
        return;
    if (const auto registered = registerWithFallback(); !registered)
        m_fallbackError = registered.error();
    Q_EMIT desktopBindingChanged(*m_identifier, m_fallbackError);
}

void PortalGlobalHotKeyService::fail(const QString& why) {
    const bool held = m_retrying;
    leavePortal(false);
    AppLog::warning(kTag, QStringLiteral("GlobalShortcuts portal: %1; %2")
                              .arg(why, !m_fallback ? QStringLiteral("no global key")
                                        : held      ? QStringLiteral("the X11 grab keeps the key")
                                                    : QStringLiteral("the X11 grab holds the key instead")));
    if (!held)
        holdWithFallback();
    else if (m_identifier)
        Q_EMIT desktopBindingChanged(*m_identifier, m_fallbackError);
}
