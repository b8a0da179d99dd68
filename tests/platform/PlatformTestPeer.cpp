// A helper program for the platform tests, run as a child process on a private bus:
//   own-secrets           owns org.freedesktop.secrets, prints "ready", then stops itself
//                         (a Secret Service that never answers);
//   read-secret <account> <timeout ms> [<unlock timeout ms> [<reads>]]
//                         reads a secret through one libsecret store (once, or <reads>
//                         times) and prints for each read "found:<text>", "missing",
//                         "locked" or "unavailable";
//   write-secret <account> <text>
//                         stores a secret through the libsecret store and prints "stored",
//                         "locked" or "unavailable";
//   portal <value>        serves the desktop portal's Settings.Read for the colour scheme
//                         and, for each line "<n>" on stdin, changes it and signals it.
#include "platform/LibsecretSecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace {

class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint value = 0;

public Q_SLOTS:
    // The older form: the value wrapped in one more variant.
    QDBusVariant Read(const QString& settingNamespace, const QString& key) {
        if (settingNamespace != u"org.freedesktop.appearance" || key != u"color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

int ownSecrets() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    ::raise(SIGSTOP);
    return 0;
}

const char* failureWord(const SecretStore::Error& error) {
    return error.kind == SecretStore::Error::Kind::locked ? "locked" : "unavailable";
}

int readSecret(const QString& account, int timeoutMs, int unlockTimeoutMs, int reads) {
    LibsecretSecretStore store(timeoutMs, unlockTimeoutMs);
    for (int i = 0; i < reads; ++i) {
        const auto result = store.read(account);
        if (!result)
            std::puts(failureWord(result.error()));
        else if (result.value())
            std::printf("found:%s\n", result.value()->toUtf8().constData());
        else
            std::puts("missing");
        std::fflush(stdout);
    }
    return 0;
}

int writeSecret(const QString& account, const QString& secret) {
    LibsecretSecretStore store;
    const auto result = store.write(account, secret);
    std::puts(result ? "stored" : failureWord(result.error()));
    return 0;
}

int portal(uint initial) {
    static FakePortalSettings settings;
    settings.value = initial;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return 2;
    static QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            QCoreApplication::exit(0);
            return;
        }
        settings.value = QByteArray(line).trimmed().toUInt();
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(settings.value));
        QDBusConnection::sessionBus().send(signal);
        std::puts("sent");
        std::fflush(stdout);
    });
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == u"own-secrets")
        return ownSecrets();
    if (args.size() >= 4 && args[1] == u"read-secret")
        return readSecret(args[2], args[3].toInt(), args.size() >= 5 ? args[4].toInt() : 60000,
                          args.size() >= 6 ? args[5].toInt() : 1);
    if (args.size() >= 4 && args[1] == u"write-secret")
        return writeSecret(args[2], args[3]);
    if (args.size() >= 3 && args[1] == u"portal")
        return portal(args[2].toUInt());
    return 1;
}

#include "PlatformTestPeer.moc"
