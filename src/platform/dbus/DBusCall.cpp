#include "platform/dbus/DBusCall.h"

#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoro/QCoroDBusPendingCall>

namespace DBusCall {

QCoro::Task<QDBusMessage> answer(QDBusConnection bus, QDBusMessage call, std::chrono::milliseconds deadline) {
    const QDBusPendingCall pending = bus.asyncCall(call, int(deadline.count()));
    co_return co_await pending;
}

QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString service, QString path, QString interface,
                                              QString name, std::chrono::milliseconds deadline) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({interface, name});
    const QDBusMessage reply = co_await answer(bus, get, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QCoro::Task<bool> hasOwner(QDBusConnection bus, QString name, std::chrono::milliseconds deadline) {
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask.setArguments({name});
    const QDBusMessage reply = co_await answer(bus, ask, deadline);
    co_return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().constFirst().toBool();
}

}  // namespace DBusCall
