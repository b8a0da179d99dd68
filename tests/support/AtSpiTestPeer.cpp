/*
 * Builds a private accessibility stack for tests and a toolkit-like application on it.
 * AtSpiTestBus starts a private session bus, a dbus-daemon with the at-spi2 accessibility
 * configuration, and the registry daemon. It exports GetAddress on the session bus so that clients
 * there find the accessibility bus, and it reports running only after a probe connection sees the
 * registry's name. AtSpiTestApplication connects to that bus, serves every path under the
 * accessible prefix through handleMessage, and embeds its root in the registry. tellActive flips a
 * window's state and emits events only for listeners the registry reports.
 */
#include "AtSpiTestPeer.h"

#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessiblePrefix = QStringLiteral("/org/a11y/atspi/accessible");

// One accessible object as the bus names it: (so).
struct ObjectReference {
    // Unique connection name of the object's owner.
    QString bus;
    QDBusObjectPath path;
};

// Writes the reference as a D-Bus structure (so), which is the shape Embed's argument and the
// GetChildren reply carry.
QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference) {
    argument.beginStructure();
    argument << reference.bus << reference.path;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both stream operators, even where only one direction is used.
const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference) {
    argument.beginStructure();
    argument >> reference.bus >> reference.path;
    argument.endStructure();
    return argument;
}

QProcessEnvironment withoutDisplay(QProcessEnvironment env) {
    // Nothing of this bus may reach the test display's own (the launcher's X property).
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

}  // namespace

// Declared after the type, and before the QVariant::fromValue and registration calls that need it.
Q_DECLARE_METATYPE(ObjectReference)

AtSpiTestBus::AtSpiTestBus() {
    // Registered before any marshalling, and even when the startup below fails.
    qDBusRegisterMetaType<ObjectReference>();
    qDBusRegisterMetaType<QList<ObjectReference>>();
    qDBusRegisterMetaType<QList<uint>>();
    // Without a private session bus nothing is started and m_running stays false.
    if (!m_sessionDaemon.isRunning())
        return;
    m_daemon.setProcessEnvironment(withoutDisplay(QProcessEnvironment::systemEnvironment()));
    // --print-address=1 writes the bus address to standard output; unix:dir= puts the socket in
    // the temporary folder.
    m_daemon.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=/usr/share/defaults/at-spi2/accessibility.conf"), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + m_dir.path()});
    if (!m_daemon.waitForStarted(5000))
        return;
    // Waits in 5 s slices until a whole line is buffered or a wait times out; if nothing arrives
    // the address stays empty and setup stops.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        return;

    // Connection names are process-wide in Qt, so each instance needs its own, or two test buses
    // would share a connection.
    m_sessionName = QStringLiteral("atspi-test-session-") + QUuid::createUuid().toString(QUuid::Id128);
    m_session = QDBusConnection::connectToBus(m_sessionDaemon.address(), m_sessionName);
    m_addressObject = std::make_unique<AccessibilityBusAddress>(m_address);
    // ExportScriptableSlots exposes only the Q_SCRIPTABLE GetAddress; owning org.a11y.Bus is how
    // callers on this session bus find the accessibility bus.
    if (!m_session.isConnected() ||
        !m_session.registerObject(QStringLiteral("/org/a11y/bus"), m_addressObject.get(),
                                  QDBusConnection::ExportScriptableSlots) ||
        !m_session.registerService(QStringLiteral("org.a11y.Bus")))
        return;

    QProcessEnvironment env = withoutDisplay(m_sessionDaemon.environment());
    // The registry daemon joins this accessibility bus directly, through the address read above.
    env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), m_address);
    m_registry.setProcessEnvironment(env);
    m_registry.start(QStringLiteral("/usr/libexec/at-spi2-registryd"), {});
    if (!m_registry.waitForStarted(5000))
        return;
    const QString probeName = m_sessionName + QStringLiteral("-probe");
    {
        QDBusConnection probe = QDBusConnection::connectToBus(m_address, probeName);
        // A started process is not yet a registered service, so setup polls until the registry's
        // name is owned on the accessibility bus; only then is the bus reported running.
        m_running = probe.isConnected() &&
                    TestSupport::waitUntil([&] { return probe.interface()->isServiceRegistered(kRegistry).value(); });
    }
    // The probe's copy leaves scope first, then the named connection is dropped, so no extra
    // client stays on the bus.
    QDBusConnection::disconnectFromBus(probeName);
}

AtSpiTestBus::~AtSpiTestBus() {
    // The name is set only once an address was read, so a bus that never got that far has no
    // connection to drop.
    if (!m_sessionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_sessionName);
    // The registry is stopped before the daemon it is connected to.
    m_registry.kill();
    m_registry.waitForFinished(5000);
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

AtSpiTestApplication::AtSpiTestApplication(const AtSpiTestBus& bus, QString name, int windows)
    : m_connectionName(QStringLiteral("atspi-test-application-") + QUuid::createUuid().toString(QUuid::Id128)),
      m_name(std::move(name)),
      m_active(windows, false) {
    m_bus = QDBusConnection::connectToBus(bus.accessibilityBusAddress(), m_connectionName);
    // SubPath routes messages for the prefix and every path below it, the root and each window, to
    // handleMessage.
    if (!m_bus.isConnected() || !m_bus.registerVirtualObject(kAccessiblePrefix, this, QDBusConnection::SubPath))
        return;
    QDBusMessage embed = QDBusMessage::createMethodCall(kRegistry, kRootPath, QStringLiteral("org.a11y.atspi.Socket"),
                                                        QStringLiteral("Embed"));
    // Embed carries this connection's unique name with the root path; m_registered is true only
    // when a method reply comes within 5 s.
    embed.setArguments({QVariant::fromValue(ObjectReference{m_bus.baseService(), QDBusObjectPath(kRootPath)})});
    m_registered = m_bus.call(embed, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

AtSpiTestApplication::~AtSpiTestApplication() {
    m_bus.unregisterObject(kAccessiblePrefix, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString AtSpiTestApplication::windowPath(int window) const {
    return kAccessiblePrefix + QStringLiteral("/window") + QString::number(window);
}

QString AtSpiTestApplication::windowId(int window) const {
    // For example ":1.5" followed by "/org/a11y/atspi/accessible/window0".
    return m_bus.baseService() + windowPath(window);
}

bool AtSpiTestApplication::isListenedTo(const QString& event) const {
    const QDBusMessage ask = QDBusMessage::createMethodCall(kRegistry, QStringLiteral("/org/a11y/atspi/registry"),
                                                            QStringLiteral("org.a11y.atspi.Registry"),
                                                            QStringLiteral("GetRegisteredEvents"));
    // The call blocks for up to 5 s; an error or an empty reply counts as no listener.
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QDBusArgument listeners = reply.arguments().constFirst().value<QDBusArgument>();
    // The registry lists its listeners as the toolkits name events ("Object:StateChanged:active:"
    // for "object:state-changed:active").
    const auto pieces = [](QString name) { return name.remove(u'-').toLower().split(u':', Qt::SkipEmptyParts); };
    const QStringList wanted = pieces(event);
    bool listened = false;
    listeners.beginArray();
    while (!listeners.atEnd()) {
        QString bus;
        QString registered;
        listeners.beginStructure();
        listeners >> bus >> registered;
        listeners.endStructure();
        // A listener for "window:" hears every window event, as the toolkits match.
        const QStringList heard = pieces(registered);
        // "object:state-changed:active" gives [object, statechanged, active], and
        // "Object:StateChanged:" gives [object, statechanged], a prefix, so it matches. A
        // registration longer than the event, or an empty one, never matches.
        listened = listened || (!heard.isEmpty() && heard.size() <= wanted.size() &&
                                std::equal(heard.begin(), heard.end(), wanted.begin()));
    }
    listeners.endArray();
    return listened;
}

void AtSpiTestApplication::tellActive(int window, bool active) {
    // The state is stored before any event goes out, so a reader asking GetState after an event
    // sees the new value; at() throws on a window index out of range.
    m_active.at(window) = active;
    const auto send = [&](const QString& event, const QString& interface, const QString& member, const QString& kind) {
        if (!isListenedTo(event))
            return;
        QDBusMessage signal = QDBusMessage::createSignal(windowPath(window), interface, member);
        // detail1 is 1 when the window becomes active and 0 otherwise; detail2, the any-data value
        // and the properties stay empty.
        signal.setArguments({kind, active ? 1 : 0, 0, QVariant::fromValue(QDBusVariant(0)), QVariantMap()});
        m_bus.send(signal);
    };
    // The window event goes first with an empty kind, then the state change with kind "active".
    send(active ? QStringLiteral("window:activate") : QStringLiteral("window:deactivate"),
         QStringLiteral("org.a11y.atspi.Event.Window"),
         active ? QStringLiteral("Activate") : QStringLiteral("Deactivate"), QString());
    send(QStringLiteral("object:state-changed:active"), QStringLiteral("org.a11y.atspi.Event.Object"),
         QStringLiteral("StateChanged"), QStringLiteral("active"));
}

QString AtSpiTestApplication::introspect(const QString&) const {
    return {};
}

bool AtSpiTestApplication::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    const QString path = message.path();
    int window = -1;
    // A path that names no window leaves window at -1.
    for (int i = 0; i < int(m_active.size()); ++i)
        if (path == windowPath(i))
            window = i;
    const bool root = path == kRootPath;
    QDBusMessage reply;
    // The root lists one child per window; a window answers with an empty list.
    if (message.member() == u"GetChildren" && (root || window >= 0)) {
        QList<ObjectReference> children;
        if (root)
            for (int i = 0; i < int(m_active.size()); ++i)
                children.append({m_bus.baseService(), QDBusObjectPath(windowPath(i))});
        reply = message.createReply(QVariant::fromValue(children));
    } else if (message.member() == u"GetState" && (root || window >= 0)) {
        // Two words of state bits: ACTIVE is bit 1, SHOWING 25, VISIBLE 30.
        uint first = window >= 0 ? (1u << 25) | (1u << 30) : 0;
        if (window >= 0 && m_active.at(window))
            first |= 1u << 1;
        reply = message.createReply(QVariant::fromValue(QList<uint>{first, 0}));
    } else if (message.member() == u"Get" && message.arguments().value(1).toString() == u"Name" &&
               (root || window >= 0)) {
        const QString name = root ? m_name : QStringLiteral("window %1").arg(window);
        reply = message.createReply(QVariant::fromValue(QDBusVariant(name)));
    } else {
        // Every other call gets an error reply at once, so callers do not wait for their timeout.
        reply = message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not served by the test peer"));
    }
    if (m_answerDelayMs <= 0) {
        m_bus.send(reply);
    } else {
        // The connection and reply are copied into the timer, which is parented to this object, so
        // destroying the application drops pending answers.
        QTimer::singleShot(m_answerDelayMs, this, [bus = m_bus, reply]() mutable { bus.send(reply); });
    }
    // Returning true tells Qt the message was handled, so Qt sends no reply of its own.
    return true;
}
