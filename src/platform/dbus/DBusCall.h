#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// A D-Bus method call awaited with a deadline, the one way the platform's D-Bus rooms (the portal's
// and the desktops') wait for the bus: the awaiting thread's event loop runs on meanwhile, and
// nothing there blocks on a peer that answers late or never. The answer is the reply, or an error
// reply when the call failed or had no answer within the deadline (D-Bus's own NoReply).
namespace DBusCall {

QCoro::Task<QDBusMessage> answer(QDBusConnection bus, QDBusMessage call, std::chrono::milliseconds deadline);

// A property read through org.freedesktop.DBus.Properties.Get; none when it could not be read in
// time (no such service, interface or property, or no answer).
QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString service, QString path, QString interface,
                                              QString name, std::chrono::milliseconds deadline);

// Whether a name has an owner on the bus now, as the bus itself says; false when it does not say
// in time.
QCoro::Task<bool> hasOwner(QDBusConnection bus, QString name, std::chrono::milliseconds deadline);

// Whether the bus at `address` (a D-Bus address: unix path or abstract sockets) greets a client
// within the deadline: it answers the handshake's first step, asked on a socket of this call's own.
// Qt connects to a bus by waiting for that greeting on the calling thread and on Qt's one D-Bus
// thread, for D-Bus's 25 s: a bus that takes connections and never answers (a hung daemon) would
// hold the caller, every other D-Bus connection the process makes meanwhile, and an exit. A bus
// that greeted is connected to at once.
QCoro::Task<bool> greets(QString address, std::chrono::milliseconds deadline);

}  // namespace DBusCall
