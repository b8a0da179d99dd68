#include "ConversationFixture.h"
#include "FakeProviders.h"
#include "RawDatabase.h"
#include "XTestDriver.h"
#include "config/AppConfigStore.h"
#include "config/HotKeyPreset.h"
#include "config/OperationSettingsStore.h"
#include "platform/NoLoginItem.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>

using ConversationTest::waitUntil;

namespace {

// Viewable top-level windows of the class, under the window manager's frames too.
int viewableWindowsOf(const char* wmClass) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    int found = 0;
    const auto check = [&](Window window) {
        XWindowAttributes attributes;
        XClassHint hint{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            !XGetClassHint(display, window, &hint))
            return;
        if (hint.res_name && qstrcmp(hint.res_name, wmClass) == 0)
            ++found;
        XFree(hint.res_name);
        XFree(hint.res_class);
    };
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            check(children[i]);
            Window r = 0, p = 0, *grand = nullptr;
            unsigned int n = 0;
            if (XQueryTree(display, children[i], &r, &p, &grand, &n)) {
                for (unsigned int j = 0; j < n; ++j)
                    check(grand[j]);
                if (grand)
                    XFree(grand);
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// The root-relative frame of the largest viewable window of the class (the main window).
QRect largestWindowOf(const char* wmClass) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QRect best;
    const auto check = [&](Window window) {
        XWindowAttributes attributes;
        XClassHint hint{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            !XGetClassHint(display, window, &hint))
            return;
        const bool match = hint.res_name && qstrcmp(hint.res_name, wmClass) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        const QRect frame(x, y, attributes.width, attributes.height);
        if (match && frame.width() * frame.height() > best.width() * best.height())
            best = frame;
    };
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            check(children[i]);
            Window r = 0, p = 0, *grand = nullptr;
            unsigned int n = 0;
            if (XQueryTree(display, children[i], &r, &p, &grand, &n)) {
                for (unsigned int j = 0; j < n; ++j)
                    check(grand[j]);
                if (grand)
                    XFree(grand);
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return best;
}

// True when the window manager names a window of the class other than `other` as the active
// one and that window holds the keyboard focus: typed keys then reach it.
bool activeWindowOfClassHasFocus(const char* wmClass, const QSize& otherSize) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool result = false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (XGetWindowProperty(display, DefaultRootWindow(display), activeAtom, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success &&
        data && items == 1) {
        const Window active = *reinterpret_cast<Window*>(data);
        XClassHint hint{};
        XWindowAttributes attributes;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (active && XGetClassHint(display, active, &hint)) {
            result = hint.res_name && qstrcmp(hint.res_name, wmClass) == 0 && focus == active &&
                     XGetWindowAttributes(display, active, &attributes) && attributes.map_state == IsViewable &&
                     QSize(attributes.width, attributes.height) != otherSize;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return result;
}

void screenshot(const QString& name) {
    // A window just mapped may not have drawn yet; the picture is for a reviewer, not a check.
    ConversationTest::spin(600);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/app");
    QDir().mkpath(folder);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 folder + u'/' + name + QStringLiteral(".png")});
}

// A browser for $BROWSER: follows redirects and hands an address of the application's scheme
// to xdg-open, as a browser does with a registered handler.
const char* browserScript = R"(#!/bin/sh
url="$1"
for i in 1 2 3 4 5 6 7 8; do
  case "$url" in quorvi:*) exec xdg-open "$url";; esac
  next=$(curl -s -o /dev/null -w '%{redirect_url}' "$url") || exit 1
  [ -z "$next" ] && exit 0
  url="$next"
done
)";

}  // namespace

// The built application with the stand-in sign-in service: signing in with Apple through the
// browser and the forwarded address, the hot key's panel, and a relaunch that restores the
// session. Input only through XTest; the application is watched over X and through its log.
TEST(EndToEndTest, AppleSignInThroughTheForwardedAddressThenThePanelAndARestoredRelaunch) {
    const QString kUser = QStringLiteral("apple-user-1");
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    FakeProvider::Script reply;
    reply.text = {QStringLiteral("Hi "), QStringLiteral("there")};
    provider.setScript(reply);
    QTemporaryDir dir;
    const auto path = [&](const char* relative) { return dir.filePath(QString::fromUtf8(relative)); };
    QDir().mkpath(path("config/Zumvel"));
    QDir().mkpath(path("run"));
    QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        SettingsStore settings(path("config/Zumvel/settings.json"));
        NoLoginItem loginItem;
        OperationSettingsStore(settings, loginItem).selectHotKeyPreset(HotKeyPreset::controlCommandZ);
        // The stand-in's first Apple sign-in is this user; the key goes to the desktop's keyring,
        // where the application looks too.
        AppConfigStore config(settings, SecretStore::standard(),
                              AppConfigStore::Environment{path("home"), path("data/Zumvel"), {}});
        config.setCurrentUser(kUser);
        ProviderRuntimeConfig providerConfig;
        providerConfig.baseURL = provider.baseUrl();
        providerConfig.enabledModelIDs = {QStringLiteral("o3")};
        config.saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), providerConfig);
        config.selectModelTarget(QStringLiteral("openai::o3"));
        ASSERT_TRUE(config.selectedModelConfig().has_value()) << config.secretStoreError().toStdString();
    }
    QFile browser(path("browser.sh"));
    ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
    browser.write(browserScript);
    browser.close();
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess standIn;
    standIn.start(QCoreApplication::applicationDirPath() + QStringLiteral("/auth_stand_in"),
                  {QStringLiteral("--write-credentials"), path("credentials.plist")});
    ASSERT_TRUE(waitUntil([&] {
        standIn.waitForReadyRead(10);
        return standIn.readAllStandardOutput().contains("ready") || QFile::exists(path("credentials.plist"));
    }));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path("credentials.plist")); }));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
    env.insert(QStringLiteral("BROWSER"), path("browser.sh"));
    env.insert(QStringLiteral("ZUMVEL_AUTH_CREDENTIALS"), path("credentials.plist"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("App.info=true"));
    QByteArray log;
    const auto run = [&](QProcess& app) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zumvel"), {});
        return app.waitForStarted(5000) && waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }, 20000);
    };
    const auto logged = [&](QProcess& app, const QByteArray& text) {
        return waitUntil(
            [&] {
                log += app.readAll();
                return log.contains(text);
            },
            20000);
    };
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    // The pointer rests where it raises no tooltip window.
    xtest.moveTo({1, 1});

    {
        QProcess app;
        ASSERT_TRUE(run(app));
        ConversationTest::spin(1500);  // the login screen replaces the launching screen
        screenshot(QStringLiteral("main-window-light"));
        // The Google button holds the focus first; Tab moves it to Apple's. Keys that come before
        // the login screen (a loaded machine may take a while) reach no button: they are sent again.
        ASSERT_TRUE(waitUntil(
            [&] {
                xtest.key(QStringLiteral("Tab"));
                xtest.key(QStringLiteral("space"));
                return waitUntil(
                    [&] {
                        log += app.readAll();
                        return log.contains("发起 Apple 登录");
                    },
                    15000);
            },
            60000))
            << log.toStdString();
        ASSERT_TRUE(logged(app, "后端验证成功")) << log.toStdString();

        xtest.key(QStringLiteral("ctrl+super+z"));
        ASSERT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") == 2; })) << "no floating panel";
        // Keys go to whichever window holds the focus: type only once the panel has it.
        const QRect mainFrame = largestWindowOf("quorvi");
        ASSERT_TRUE(waitUntil([&] { return activeWindowOfClassHasFocus("quorvi", mainFrame.size()); }))
            << "the panel never became the focused active window" << (log += app.readAll()).toStdString();
        for (const char* key : {"h", "e", "l", "l", "o"}) {
            xtest.key(QString::fromLatin1(key));
            ConversationTest::spin(60);
        }
        ConversationTest::spin(300);
        screenshot(QStringLiteral("floating-panel-light"));
        xtest.key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return !provider.requests().isEmpty(); }, 30000))
            << "the question never reached the provider" << (log += app.readAll()).toStdString();
        EXPECT_TRUE(QJsonDocument(provider.lastRequestJson()).toJson().contains("hello"));
        // The backend reports the finished reply once it has passed on the last piece.
        ASSERT_TRUE(logged(app, "reply 8 chars")) << log.toStdString();
        // The application is a step behind the backend: on a loaded machine a quit right after the
        // backend's line can come before the last piece has reached it. Quit once it has saved it.
        const QString databasePath = path("data/Zumvel/users/apple-user-1/chat_sessions.sqlite3");
        ASSERT_TRUE(waitUntil(
            [&] {
                return QFile::exists(databasePath) &&
                       RawDatabase(databasePath)
                               .scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'assistant'")) ==
                           QStringLiteral("Hi there");
            },
            30000))
            << "the reply was never saved" << (log += app.readAll()).toStdString();
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitCode(), 0);
        {
            RawDatabase database(databasePath);
            EXPECT_EQ(database.scalar(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("1"));
            EXPECT_EQ(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'user'")),
                      QStringLiteral("hello"));
            EXPECT_EQ(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'assistant'")),
                      QStringLiteral("Hi there"));
        }
        // Relaunched: the session is restored and the conversation still stored.
        ASSERT_TRUE(run(app));
        ASSERT_TRUE(waitUntil(
            [&] {
                xtest.key(QStringLiteral("ctrl+super+z"));
                return waitUntil([&] { return viewableWindowsOf("quorvi") == 2; }, 3000);
            },
            20000));

        // The settings button sits at the foot of the sidebar, at the main window's lower left.
        xtest.key(QStringLiteral("ctrl+super+z"));
        ASSERT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }))
            << "the panel stayed " << viewableWindowsOf("quorvi") << (log += app.readAll()).toStdString();
        const QRect main = largestWindowOf("quorvi");
        ASSERT_GT(main.height(), 300);
        xtest.click(main.bottomLeft() + QPoint(28, -30));
        EXPECT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") >= 2; })) << "no settings window";
        screenshot(QStringLiteral("settings-window-light"));

        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }
    {
        // The relaunch in the dark appearance.
        SettingsStore settings(path("config/Zumvel/settings.json"));
        settings.setValue(QStringLiteral("zumvel.appearance_mode"), QStringLiteral("dark"));
    }
    {
        // Restored without signing in again: the hot key works at once.
        QProcess app;
        ASSERT_TRUE(run(app));
        ConversationTest::spin(1000);
        screenshot(QStringLiteral("main-window-dark"));
        ASSERT_TRUE(waitUntil(
            [&] {
                xtest.key(QStringLiteral("ctrl+super+z"));
                return waitUntil([&] { return viewableWindowsOf("quorvi") == 2; }, 3000);
            },
            20000))
            << "the session was not restored";
        screenshot(QStringLiteral("floating-panel-dark"));
        xtest.key(QStringLiteral("ctrl+super+z"));
        ASSERT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }));
        const QRect main = largestWindowOf("quorvi");
        xtest.click(main.bottomLeft() + QPoint(28, -30));
        EXPECT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") >= 2; })) << "no settings window";
        screenshot(QStringLiteral("settings-window-dark"));
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitCode(), 0);
    }
    {
        // The relaunches kept the conversation.
        RawDatabase database(path("data/Zumvel/users/apple-user-1/chat_sessions.sqlite3"));
        EXPECT_EQ(database.scalar(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("1"));
        EXPECT_EQ(database.scalar(QStringLiteral("SELECT count(*) FROM messages")), QStringLiteral("2"));
    }
    standIn.terminate();
    standIn.waitForFinished(5000);
}
