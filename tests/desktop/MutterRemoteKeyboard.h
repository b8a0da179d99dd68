/*
 * Injects key presses into the compositor's session through mutter's RemoteDesktop service on the
 * session bus. start must succeed before press: it creates a session, keeps that session's object
 * path, and starts it. Every later call is addressed to that path. When any call fails, the method
 * returns false and `error` holds the D-Bus error message.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QString>

inline constexpr auto kMutterRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

// A keyboard in the compositor's session, through mutter's RemoteDesktop interface.
class RemoteKeyboard {
public:
    bool start() {
        QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kMutterRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                           kMutterRemoteDesktop, QStringLiteral("CreateSession")));
        // An error reply, or a reply with no arguments, is recorded as a failure; otherwise the
        // first argument is the session's object path.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return fail(reply);
        m_session = reply.arguments().first().value<QDBusObjectPath>().path();
        // Start goes through call, which addresses m_session, so the path must be stored first.
        return call(QStringLiteral("Start"), {});
    }
    // Presses the keys in order and releases them in the opposite order (evdev codes).
    bool press(const QList<quint32>& codes) {
        for (quint32 code : codes)
            if (!call(QStringLiteral("NotifyKeyboardKeycode"), {code, true}))
                return false;
        // Keys are released in reverse order, so {29, 46} goes: 29 down, 46 down, 46 up, 29 up.
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            if (!call(QStringLiteral("NotifyKeyboardKeycode"), {*it, false}))
                return false;
        return true;
    }
    QString error;

private:
    bool call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kMutterRemoteDesktop, m_session, QString::fromLatin1(kMutterRemoteDesktop) + QStringLiteral(".Session"),
            method);
        message.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
        // fail records the message and returns false, so this is true only for a reply message.
        return reply.type() == QDBusMessage::ReplyMessage || fail(reply);
    }
    bool fail(const QDBusMessage& reply) {
        error = reply.errorMessage();
        return false;
    }
    QString m_session;
};
