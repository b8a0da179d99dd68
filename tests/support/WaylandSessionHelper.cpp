// wayland_session_helper: the pieces of the Wayland session test that need the application's own
// stores or a toolkit window of its own. One command a run:
//
//   seed DIR PROVIDER_BASE_URL
//       The application's folders under DIR (config/, data/, home/) as an earlier run left them:
//       signed in (the stand-in accepts any token), the OpenAI-compatible provider at the address
//       as the chat target with its key in the desktop's keyring, auto-quote on.
//   scheme DIR light|dark
//       The appearance the next start of the application shows.
//   text-window FILE TEXT
//       A native window of the session's compositor (run it with QT_QPA_PLATFORM=wayland): a
//       plain text editor holding TEXT, whose text goes to FILE at start and after every change.
//   screenshot FILE
//       The compositor's picture of its screen (KWin's ScreenShot2, which answers only where
//       KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 was set for it) as a PNG.
//   grab FILE
//       The whole screen of the X display named by DISPLAY (run it with QT_QPA_PLATFORM=xcb) as a
//       PNG: where the compositor draws its output into a window of an X server of its own, that
//       is what it shows.
//
// Exits 0 when done (text-window: when its window is closed or it is terminated), else 1 with
// the reason on stderr.
#include "account/AuthSessionSnapshot.h"
#include "account/AuthStore.h"
#include "config/AppConfigStore.h"
#include "config/AppearanceManager.h"
#include "config/OperationSettingsStore.h"
#include "platform/SecretStore.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/NoLoginItem.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace {

int failed(const QString& why) {
    std::fprintf(stderr, "wayland_session_helper: %s\n", qPrintable(why));
    return 1;
}

int seed(const QString& dir, const QString& providerBaseUrl) {
    const QString user = QStringLiteral("apple-user-1");
    for (const char* folder : {"config/Zumvel", "data/Zumvel", "home"})
        QDir(dir).mkpath(QString::fromLatin1(folder));
    SettingsStore settings(dir + QStringLiteral("/config/Zumvel/settings.json"));
    NoLoginItem loginItem;
    OperationSettingsStore(settings, loginItem).setAutoQuoteSelectionEnabled(true);
    {
        AppConfigStore config(settings, SecretStore::standard(),
                              AppConfigStore::Environment{dir + QStringLiteral("/home"),
                                                          dir + QStringLiteral("/data/Zumvel"), {}});
        config.setCurrentUser(user);
        ProviderRuntimeConfig provider;
        provider.baseURL = providerBaseUrl;
        provider.enabledModelIDs = {QStringLiteral("o3")};
        const QString key = QStringLiteral("sk-test-key");
        config.saveProviderConfig(QStringLiteral("openai"), key, provider);
        config.selectModelTarget(QStringLiteral("openai::o3"));
        if (!config.selectedModelConfig().has_value())
            return failed(QStringLiteral("no model configuration: ") + config.secretStoreError());
        // The store keeps the key on the keyring's own worker thread; that job must end (and its
        // answer reach the store) before the exit, or it would still note the key in the settings
        // the exit is tearing down.
        QDeadlineTimer limit(30000);
        while (SecretStore::standard().unfinishedJobs() > 0 && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (SecretStore::standard().unfinishedJobs() > 0)
            return failed(QStringLiteral("the keyring did not answer within 30 s"));
        QCoreApplication::processEvents();
        if (!SecretStore::standard().write(config.apiKeyAccount(QStringLiteral("openai")), key).hasValue())
            return failed(QStringLiteral("the keyring did not take the provider's key"));
    }
    AuthSessionSnapshot snapshot;
    snapshot.user.userid = user;
    snapshot.accessTokenExpiresAt = double(QDateTime::currentSecsSinceEpoch() + 3600);
    settings.setValue(AuthStore::snapshotKey, snapshot.encode());
    if (!SecretStore::standard().write(AuthStore::accessTokenKey, QStringLiteral("restored-access-token")).hasValue())
        return failed(QStringLiteral("the keyring did not take the access token"));
    return 0;
}

int scheme(const QString& dir, const QString& mode) {
    SettingsStore(dir + QStringLiteral("/config/Zumvel/settings.json")).setValue(AppearanceManager::appearanceModeKey, mode);
    return 0;
}

bool writeText(const QString& path, const QString& text) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

int textWindow(QApplication& app, const QString& path, const QString& text) {
    QApplication::setDesktopFileName(QStringLiteral("zumvel-test-text-window"));
    QPlainTextEdit editor;
    editor.setWindowTitle(QStringLiteral("Wayland text window"));
    editor.setPlainText(text);
    editor.resize(900, 600);
    QObject::connect(&editor, &QPlainTextEdit::textChanged, &editor,
                     [&] { writeText(path, editor.toPlainText()); });
    editor.show();
    if (!writeText(path, text))
        return failed(QStringLiteral("cannot write ") + path);
    return app.exec();
}

int screenshot(const QString& path) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return failed(QStringLiteral("no pipe"));
    QDBusMessage reply;
    {
        // The message holds a copy of the pipe's end: it goes with the message, else no end of the
        // data would ever be read.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureActiveScreen"));
        call.setArguments({QVariantMap{}, QVariant::fromValue(QDBusUnixFileDescriptor(pipe[1]))});
        ::close(pipe[1]);
        reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ::close(pipe[0]);
        return failed(QStringLiteral("the compositor took no picture: ") + reply.errorMessage());
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().first());
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    const qsizetype size = qsizetype(stride) * height;
    QByteArray data;
    char buffer[65536];
    while (data.size() < size) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(pipe[0]);
    if (width <= 0 || height <= 0 || data.size() < size)
        return failed(QStringLiteral("the picture came incomplete (%1 bytes)").arg(data.size()));
    const QImage image(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.copy().save(path) ? 0 : failed(QStringLiteral("cannot write ") + path);
}

int grab(const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return failed(QStringLiteral("no screen"));
    const QImage image = screen->grabWindow(0).toImage();
    if (image.isNull())
        return failed(QStringLiteral("the X server gave no picture"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path) ? 0 : failed(QStringLiteral("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto argument = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    if (command == u"text-window" && argc == 4) {
        QApplication app(argc, argv);
        return textWindow(app, argument(2), argument(3));
    }
    if (command == u"grab" && argc == 3) {
        QApplication app(argc, argv);
        return grab(argument(2));
    }
    QCoreApplication app(argc, argv);
    if (command == u"seed" && argc == 4)
        return seed(argument(2), argument(3));
    if (command == u"scheme" && argc == 4)
        return scheme(argument(2), argument(3));
    if (command == u"screenshot" && argc == 3)
        return screenshot(argument(2));
    return failed(QStringLiteral("usage: seed DIR URL | scheme DIR light|dark | text-window FILE TEXT | screenshot FILE | "
                                  "grab FILE"));
}
