// The keyring watch on a bus of the test's own, where the test itself owns the Secret Service's
// name and sends its signals one at a time: each one the watch listens for is told, once, and so
// is the moment it starts listening.
#include "PrivateKeyring.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/secrets/KeyringLockWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using TestSupport::waitUntil;

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// A signal as the Secret Service sends it.
QDBusMessage serviceSignal(const QString& path, const QString& interface, const QString& name,
                           const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    return message;
}

}  // namespace

TEST(KeyringLockWatchTest, ItsFirstLookAndEachSignalOfTheSecretServiceAreToldOnce) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The watch connects to the session bus of the moment it is made: this one.
    PrivateKeyringInProcess inProcess(bus);
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("keyring-watch-test"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(kSecretService));

    std::atomic<int> told{0};
    const QString collection = QStringLiteral("/org/freedesktop/secrets/collection/login");
    {
        KeyringLockWatch watch([&] { ++told; });
        // The first look, with no signal: what opened before the watch listened is looked for.
        ASSERT_TRUE(waitUntil([&] { return told == 1; })) << "told " << told << " times";

        const struct {
            const char* what;
            std::function<QDBusMessage()> signal;
        } cases[] = {
            {"a collection's Locked changed",
             [&] {
                 return serviceSignal(collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                      QStringLiteral("PropertiesChanged"),
                                      {QStringLiteral("org.freedesktop.Secret.Collection"),
                                       QVariantMap{{QStringLiteral("Locked"), false}}, QStringList()});
             }},
            {"a collection changed",
             [&] {
                 return serviceSignal(
                     QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                     QStringLiteral("CollectionChanged"), {QVariant::fromValue(QDBusObjectPath(collection))});
             }},
            {"a collection made",
             [&] {
                 return serviceSignal(
                     QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                     QStringLiteral("CollectionCreated"), {QVariant::fromValue(QDBusObjectPath(collection))});
             }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const int before = told;
            ASSERT_TRUE(service.send(c.signal()));
            EXPECT_TRUE(waitUntil([&] { return told == before + 1; })) << "told " << told - before << " times";
        }

        // The service ends and starts again: its keyring may be open from the start.
        const int before = told;
        ASSERT_TRUE(service.unregisterService(kSecretService));
        ASSERT_TRUE(service.registerService(kSecretService));
        EXPECT_TRUE(waitUntil([&] { return told == before + 2; })) << "told " << told - before << " times";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("keyring-watch-test"));
}
