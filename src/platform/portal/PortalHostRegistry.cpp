#include "platform/portal/PortalHostRegistry.h"

#include "platform/core/AppIdentity.h"
#include "platform/core/AppLog.h"
#include "platform/core/SignalOrTimeout.h"
#include "platform/dbus/DBusCall.h"
#include "platform/portal/DesktopPortal.h"

#include <QDBusError>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QPointer>

#include <memory>

namespace {

constexpr QStringView kTag = u"Portal";

// One connection's registration with the portal now running.
class Registration : public QObject {
    Q_OBJECT

public:
    explicit Registration(const QDBusConnection& bus)
        : m_owner(DesktopPortal::service, bus, QDBusServiceWatcher::WatchForOwnerChange) {
        // A portal that ends takes the app ids it was told with it; one that comes where there was
        // none is told again unless it was started by this registration's own call.
        connect(&m_owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& before) {
                    if (!before.isEmpty() || (done && !accepted))
                        forgotten = true;
                });
    }

    bool done = false;
    bool accepted = false;
    bool forgotten = false;

Q_SIGNALS:
    void finished();

private:
    QDBusServiceWatcher m_owner;
};

QHash<QString, QPointer<Registration>>& registrations() {
    static QHash<QString, QPointer<Registration>> byConnection;
    return byConnection;
}

bool lacksRegistry(const QDBusMessage& reply) {
    const QString error = reply.errorName();
    return error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
}

}  // namespace

namespace PortalHostRegistry {

QCoro::Task<void> registered(QDBusConnection bus) {
    QPointer<Registration>& slot = registrations()[bus.name()];
    if (slot && slot->forgotten) {
        slot->deleteLater();
        slot = nullptr;
    }
    if (slot) {
        if (!slot->done)
            co_await SignalOrTimeout(slot.data(), &Registration::finished, deadline);
        co_return;
    }
    QPointer<Registration> registration = new Registration(bus);
    slot = registration;
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path, interface,
                                                       QStringLiteral("Register"));
    call.setArguments({AppIdentity::bundleIdentifier(), QVariantMap()});
    const QDBusMessage reply = co_await DBusCall::answer(bus, call, deadline);
    if (reply.type() == QDBusMessage::ReplyMessage)
        AppLog::info(
            kTag,
            QStringLiteral("the desktop portal knows this application as %1").arg(AppIdentity::bundleIdentifier()));
    else if (lacksRegistry(reply))
        AppLog::info(kTag, QStringLiteral("the desktop portal has no host registry (xdg-desktop-portal before 1.19): "
                                          "it names this application as it finds it"));
    else
        AppLog::warning(
            kTag,
            QStringLiteral("the desktop portal did not register this application's id: %1").arg(reply.errorMessage()));
    if (!registration)
        co_return;
    registration->done = true;
    registration->accepted = reply.type() == QDBusMessage::ReplyMessage;
    Q_EMIT registration->finished();
}

bool knowsApplicationId(const QDBusConnection& bus) {
    const QPointer<Registration> registration = registrations().value(bus.name());
    return registration && registration->done && registration->accepted && !registration->forgotten;
}

void forget(const QString& connectionName) {
    if (const QPointer<Registration> registration = registrations().value(connectionName))
        registration->forgotten = true;
}

}  // namespace PortalHostRegistry

#include "PortalHostRegistry.moc"
