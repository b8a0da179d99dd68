#include "platform/desktops/AccessibilityBusNativeWindowSource.h"

#include "platform/core/AppLog.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <thread>

namespace {

constexpr QStringView kTag = u"Keystrokes";
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// The state set is two 32-bit words; ACTIVE is state 1: "the window has the keyboard".
constexpr uint kActiveBit = 1u << 1;

struct Reference {
    QString bus;
    QString path;
};

// An a(so) list of accessible objects; empty when the reply is not one.
std::vector<Reference> references(const QDBusMessage& reply) {
    std::vector<Reference> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QVariant first = reply.arguments().constFirst();
    if (!first.canConvert<QDBusArgument>())
        return found;
    const QDBusArgument argument = first.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(so)")
        return found;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString bus;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> bus >> path;
        argument.endStructure();
        found.push_back({bus, path.path()});
    }
    argument.endArray();
    return found;
}

bool isActive(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QList<uint> words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    return !words.isEmpty() && (words.constFirst() & kActiveBit) != 0;
}

}  // namespace

struct AccessibilityBusNativeWindowSource::Query {
    Answer done;
    QTimer* deadline = nullptr;
    QElapsedTimer since;
    // Each scan of the bus counts up; the answers of an earlier scan are dropped.
    int round = 0;
    bool finished = false;
};

AccessibilityBusNativeWindowSource::AccessibilityBusNativeWindowSource(QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_sessionBus(std::move(sessionBus)) {}

AccessibilityBusNativeWindowSource::~AccessibilityBusNativeWindowSource() {
    for (const auto& query : std::vector(m_waiting))
        finish(query, std::nullopt);
    for (const auto& query : std::vector(m_open))
        finish(query, std::nullopt);
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_bus->name());
}

void AccessibilityBusNativeWindowSource::queryActiveWindow(Answer done) {
    auto query = std::make_shared<Query>();
    query->done = std::move(done);
    query->since.start();
    query->deadline = new QTimer(this);
    query->deadline->setSingleShot(true);
    connect(query->deadline, &QTimer::timeout, this, [this, weak = std::weak_ptr(query)] {
        if (const auto query = weak.lock()) {
            AppLog::info(kTag, QStringLiteral("the accessibility bus did not tell the window in front in time"));
            finish(query, std::nullopt);
        }
    });
    query->deadline->start(answerTimeoutMs);
    if (m_state == Bus::connected && (!m_bus || !m_bus->isConnected())) {
        // The bus went away (its daemon restarted): connect anew.
        QDBusConnection::disconnectFromBus(m_bus ? m_bus->name() : QString());
        m_bus.reset();
        m_state = Bus::unknown;
    }
    switch (m_state) {
        case Bus::connected:
            m_open.push_back(query);
            scan(query);
            return;
        case Bus::absent:
            QTimer::singleShot(0, this, [this, query] { finish(query, std::nullopt); });
            return;
        case Bus::unknown:
            m_waiting.push_back(query);
            connectToAccessibilityBus();
            return;
        case Bus::connecting:
            m_waiting.push_back(query);
            return;
    }
}

void AccessibilityBusNativeWindowSource::connectToAccessibilityBus() {
    m_state = Bus::connecting;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    auto* watcher = new QDBusPendingCallWatcher(m_sessionBus.asyncCall(ask, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        const QString address = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                    ? reply.arguments().constFirst().toString()
                                    : QString();
        if (address.isEmpty()) {
            AppLog::info(kTag, QStringLiteral("no accessibility bus (%1): the native window in front is not known")
                                   .arg(reply.errorMessage()));
            connected(std::nullopt);
            return;
        }
        // Connecting waits for the bus's greeting: off the GUI thread, answered back on it.
        const QString name = QStringLiteral("zumvel-accessibility-") + QUuid::createUuid().toString(QUuid::Id128);
        QPointer<AccessibilityBusNativeWindowSource> self(this);
        std::thread([self, address, name] {
            const bool ok = QDBusConnection::connectToBus(address, name).isConnected();
            if (!ok)
                QDBusConnection::disconnectFromBus(name);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, name, ok] {
                    if (!self) {
                        QDBusConnection::disconnectFromBus(name);
                        return;
                    }
                    self->connected(ok ? std::optional(name) : std::nullopt);
                },
                Qt::QueuedConnection);
        }).detach();
    });
}

void AccessibilityBusNativeWindowSource::connected(const std::optional<QString>& connectionName) {
    if (connectionName) {
        m_bus = QDBusConnection(*connectionName);
        m_state = Bus::connected;
    } else {
        // Asked again at the next question: the bus may start later.
        m_state = Bus::unknown;
    }
    const auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto& query : waiting) {
        if (query->finished)
            continue;
        if (!m_bus) {
            finish(query, std::nullopt);
            continue;
        }
        m_open.push_back(query);
        scan(query);
    }
}

namespace {

// One asynchronous call on the bus; `then` runs on the GUI thread with its reply (an error
// reply when it failed or timed out).
void callThen(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
              std::function<void(const QDBusMessage&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection(bus).asyncCall(message, AccessibilityBusNativeWindowSource::answerTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
    });
}

}  // namespace

void AccessibilityBusNativeWindowSource::scan(const std::shared_ptr<Query>& query) {
    const int round = ++query->round;
    // The replies of one scan: how many calls are still out, and the windows marked active with
    // their application's root.
    struct Scan {
        int pending = 0;
        std::vector<std::pair<Reference, Reference>> active;
    };
    auto state = std::make_shared<Scan>();
    const QDBusConnection bus = *m_bus;
    const auto current = [query, round] { return !query->finished && query->round == round; };
    const auto decide = [this, query, state, bus] {
        if (state->active.size() == 1) {
            const auto [window, application] = state->active.front();
            // The application's name, and its process as the bus knows the connection.
            QDBusMessage name = QDBusMessage::createMethodCall(application.bus, application.path,
                                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            name.setArguments({kAccessible, QStringLiteral("Name")});
            callThen(bus, name, this, [this, query, bus, window](const QDBusMessage& reply) {
                if (query->finished)
                    return;
                const QString applicationName =
                    reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                        ? reply.arguments().constFirst().value<QDBusVariant>().variant().toString()
                        : QString();
                if (applicationName.isEmpty()) {
                    finish(query, std::nullopt);
                    return;
                }
                QDBusMessage pid = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
                pid.setArguments({window.bus});
                callThen(bus, pid, this, [this, query, window, applicationName](const QDBusMessage& reply) {
                    const qint64 processId = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                                 ? reply.arguments().constFirst().toLongLong()
                                                 : 0;
                    finish(query, NativeWindow{window.bus + window.path, applicationName, processId});
                });
            });
            return;
        }
        if (state->active.empty() && query->since.elapsed() + settleStepMs < settleMs) {
            QTimer::singleShot(settleStepMs, this, [this, query] {
                if (!query->finished)
                    scan(query);
            });
            return;
        }
        if (state->active.size() > 1)
            AppLog::info(kTag, QStringLiteral("the accessibility bus marks %1 windows active: the window in front is "
                                              "not known")
                                   .arg(state->active.size()));
        finish(query, std::nullopt);
    };
    const auto settled = [state, decide] {
        if (--state->pending == 0)
            decide();
    };
    ++state->pending;
    callThen(bus, QDBusMessage::createMethodCall(kRegistry, kRootPath, kAccessible, QStringLiteral("GetChildren")),
             this, [this, bus, state, current, settled](const QDBusMessage& reply) {
                 if (!current())
                     return;
                 for (const Reference& application : references(reply)) {
                     ++state->pending;
                     callThen(bus,
                              QDBusMessage::createMethodCall(application.bus, application.path, kAccessible,
                                                             QStringLiteral("GetChildren")),
                              this, [this, bus, state, current, settled, application](const QDBusMessage& reply) {
                                  if (!current())
                                      return;
                                  for (const Reference& window : references(reply)) {
                                      ++state->pending;
                                      callThen(
                                          bus,
                                          QDBusMessage::createMethodCall(window.bus, window.path, kAccessible,
                                                                         QStringLiteral("GetState")),
                                          this,
                                          [state, current, settled, window, application](const QDBusMessage& reply) {
                                              if (!current())
                                                  return;
                                              if (isActive(reply))
                                                  state->active.push_back({window, application});
                                              settled();
                                          });
                                  }
                                  settled();
                              });
                 }
                 settled();
             });
}

void AccessibilityBusNativeWindowSource::finish(const std::shared_ptr<Query>& query,
                                                const std::optional<NativeWindow>& window) {
    if (query->finished)
        return;
    query->finished = true;
    std::erase(m_waiting, query);
    std::erase(m_open, query);
    // Its own timeout may be what ends the question.
    query->deadline->stop();
    query->deadline->deleteLater();
    query->deadline = nullptr;
    if (query->done)
        query->done(window);
}
