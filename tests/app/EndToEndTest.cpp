#include "ConversationFixture.h"
#include "FakeProviders.h"
#include "RawDatabase.h"
#include "TestSupport.h"
#include "X11PeerClientProcess.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "account/AuthSessionSnapshot.h"
#include "account/AuthStore.h"
#include "app/FloatingPanelWindow.h"
#include "chat/ChatPresentationStore.h"
#include "config/AppConfigStore.h"
#include "config/HotKeyPreset.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "floating_panel/FloatingPanelView.h"
#include "platform/SecretStore.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/NoLoginItem.h"

#include <QColor>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>

#include <sys/resource.h>

using ConversationTest::waitUntil;

namespace {

// Calls `visit` with each viewable top-level window of the class and its attributes, under the
// window manager's frames too.
void visitViewableWindowsOf(Display* display, const char* wmClass,
                            const std::function<void(Window, const XWindowAttributes&)>& visit) {
    const auto check = [&](Window window) {
        XWindowAttributes attributes;
        XClassHint hint{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            !XGetClassHint(display, window, &hint))
            return;
        const bool match = hint.res_name && qstrcmp(hint.res_name, wmClass) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (match)
            visit(window, attributes);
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
}

// Viewable top-level windows of the class, under the window manager's frames too.
int viewableWindowsOf(const char* wmClass) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    int found = 0;
    visitViewableWindowsOf(display, wmClass, [&](Window, const XWindowAttributes&) { ++found; });
    XCloseDisplay(display);
    return found;
}

// The viewable windows of the class by kind: "panel" for a utility window (the floating panel
// is a tool window), "main" for any other.
QStringList viewableWindowKindsOf(const char* wmClass) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom utilityAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
    QStringList kinds;
    visitViewableWindowsOf(display, wmClass, [&](Window window, const XWindowAttributes&) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool utility = false;
        if (XGetWindowProperty(display, window, typeAtom, 0, 8, False, XA_ATOM, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            for (unsigned long i = 0; i < items; ++i)
                utility = utility || reinterpret_cast<Atom*>(data)[i] == utilityAtom;
            XFree(data);
        }
        kinds << (utility ? QStringLiteral("panel") : QStringLiteral("main"));
    });
    XCloseDisplay(display);
    return kinds;
}

// The root-relative frame of the largest viewable window of the class (the main window).
QRect largestWindowOf(const char* wmClass) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QRect best;
    visitViewableWindowsOf(display, wmClass, [&](Window window, const XWindowAttributes& attributes) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        const QRect frame(x, y, attributes.width, attributes.height);
        if (frame.width() * frame.height() > best.width() * best.height())
            best = frame;
    });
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

// The colour of the screen at a point, as drawn.
QColor rootPixel(const QPoint& at) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QColor colour;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap)) {
        colour = QColor::fromRgb(QRgb(XGetPixel(image, 0, 0) & 0xffffff));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return colour;
}

// The settings window itself, shown: a window the window manager manages (a tooltip or a menu is
// none), titled as the settings window is, at its size. Counting the application's windows would
// take a tooltip for it.
bool settingsWindowShown(const X11WindowInspector& desktop) {
    for (quint64 window : desktop.managedWindowsOfClass("quorvi")) {
        const QRect frame = desktop.geometry(window);
        if (desktop.title(window) == QStringLiteral("设置") && frame.width() >= 640 && frame.height() >= 480)
            return true;
    }
    return false;
}

void screenshot(const QString& name) {
    // A window just mapped may not have drawn yet; the picture is for a reviewer, not a check.
    ConversationTest::spin(600);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/app");
    QDir().mkpath(folder);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 folder + u'/' + name + QStringLiteral(".png")});
}

// A browser for $BROWSER: notes its open-file limits, follows redirects and hands an address
// of the application's scheme to xdg-open, as a browser does with a registered handler.
const char* browserScript = R"(#!/bin/sh
grep 'Max open files' /proc/$$/limits >> "$(dirname "$0")/browser-limits"
url="$1"
for i in 1 2 3 4 5 6 7 8; do
  case "$url" in quorvi:*) exec xdg-open "$url";; esac
  next=$(curl -s -o /dev/null -w '%{redirect_url}' "$url") || exit 1
  [ -z "$next" ] && exit 0
  url="$next"
done
)";

// The built application in folders of its own, with the stand-in sign-in service (its first
// Apple sign-in is kUser), a fake provider's model as the chat target, the hot key seeded to
// Ctrl+Super+Z (the window manager holds Alt+Space) and a browser that hands the sign-in's
// address back to the application. Input only through XTest; the application is watched over
// X and through its log.
class AppSession {
public:
    static inline const QString kUser = QStringLiteral("apple-user-1");

    // Empty when everything is in place, else what is missing.
    QString prepare() {
        if (!provider.start())
            return QStringLiteral("the fake provider did not start");
        FakeProvider::Script reply;
        reply.text = {QStringLiteral("Hi "), QStringLiteral("there")};
        provider.setScript(reply);
        QDir().mkpath(path("config/Zumvel"));
        QDir().mkpath(path("run"));
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            SettingsStore settings(path("config/Zumvel/settings.json"));
            NoLoginItem loginItem;
            OperationSettingsStore(settings, loginItem).selectHotKeyPreset(HotKeyPreset::controlCommandZ);
            // The key goes to the desktop's keyring, where the application looks too.
            AppConfigStore config(settings, SecretStore::standard(),
                                  AppConfigStore::Environment{path("home"), path("data/Zumvel"), {}});
            config.setCurrentUser(kUser);
            ProviderRuntimeConfig providerConfig;
            providerConfig.baseURL = provider.baseUrl();
            providerConfig.enabledModelIDs = {QStringLiteral("o3")};
            config.saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), providerConfig);
            config.selectModelTarget(QStringLiteral("openai::o3"));
            if (!config.selectedModelConfig().has_value())
                return QStringLiteral("no model configuration: ") + config.secretStoreError();
        }
        QFile browser(path("browser.sh"));
        if (!browser.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the browser script");
        browser.write(browserScript);
        browser.close();
        browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        m_standIn.start(QCoreApplication::applicationDirPath() + QStringLiteral("/auth_stand_in"),
                        {QStringLiteral("--write-credentials"), path("credentials.plist")});
        if (!waitUntil([&] { return QFile::exists(path("credentials.plist")); }))
            return QStringLiteral("the sign-in stand-in wrote no credentials");

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), path("home"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        m_env.insert(QStringLiteral("BROWSER"), path("browser.sh"));
        m_env.insert(QStringLiteral("ZUMVEL_AUTH_CREDENTIALS"), path("credentials.plist"));
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("App.info=true"));
        return {};
    }
    // The sign-in's token, restored or given by the sign-in, goes from the desktop's keyring with
    // the session.
    ~AppSession() {
        SecretStore::standard().remove(AuthStore::accessTokenKey);
        m_standIn.terminate();
        m_standIn.waitForFinished(5000);
    }

    QString path(const char* relative) const { return m_dir.filePath(QString::fromUtf8(relative)); }
    // The user's chat database.
    QString databasePath() const { return path("data/Zumvel/users/apple-user-1/chat_sessions.sqlite3"); }
    // A variable of the application's environment as this test sets it (after prepare()).
    void setEnvironment(const QString& name, const QString& value) { m_env.insert(name, value); }
    // The application started (signed in as restoreSignIn() left it), and "story" asked in its
    // panel by keys.
    ::testing::AssertionResult runAndAskStory(QProcess& app, XTestDriver& xtest);
    // Everything prepared, the sign-in restored and the provider streaming `script`; then as
    // runAndAskStory.
    ::testing::AssertionResult prepareAndAskStory(const FakeProvider::Script& script, QProcess& app,
                                                  XTestDriver& xtest);
    // Starts the application and waits for its main window.
    bool run(QProcess& app) {
        start(app, QStringLiteral("zumvel"));
        return app.waitForStarted(5000) && waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }, 20000);
    }
    // Starts the program of the build (the application, or its toggle program as a desktop's
    // shortcut runs it) in the application's environment.
    void start(QProcess& app, const QString& program) {
        app.setProcessEnvironment(m_env);
        // A desktop session's soft open-file limit, which the application raises for itself
        // and gives back to every program it starts (the browser among them).
        app.setChildProcessModifier([] {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, {});
    }
    // Signed in by an earlier run: restored at start without the browser. The caller removes the
    // token from the keyring when done.
    bool restoreSignIn() {
        AuthSessionSnapshot snapshot;
        snapshot.user.userid = kUser;
        snapshot.accessTokenExpiresAt = double(QDateTime::currentSecsSinceEpoch() + 3600);
        SettingsStore(path("config/Zumvel/settings.json")).setValue(AuthStore::snapshotKey, snapshot.encode());
        return SecretStore::standard()
            .write(AuthStore::accessTokenKey, QStringLiteral("restored-access-token"))
            .hasValue();
    }
    // A later launch with these arguments, as a desktop's shortcut or menu starts it; its exit
    // code, or -1 when it did not end in time.
    int launchAgain(const QStringList& arguments) {
        QProcess later;
        later.setProcessEnvironment(m_env);
        later.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zumvel"), arguments);
        if (!later.waitForFinished(15000)) {
            later.kill();
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }
    // Starts the Apple sign-in from the login card by keys: the Google button holds the focus
    // first, Tab moves it to Apple's, and `press` ("space", "Return") presses it. Keys that come
    // before the login screen (a loaded machine may take a while) reach no button: they are sent
    // again.
    bool startAppleSignInByKeys(QProcess& app, XTestDriver& xtest, const QString& press) {
        return waitUntil(
            [&] {
                xtest.key(QStringLiteral("Tab"));
                xtest.key(press);
                return waitUntil(
                    [&] {
                        log += app.readAll();
                        return log.contains("发起 Apple 登录");
                    },
                    15000);
            },
            60000);
    }
    // Waits until the application has logged the text.
    bool logged(QProcess& app, const QByteArray& text) {
        return waitUntil(
            [&] {
                log += app.readAll();
                return log.contains(text);
            },
            20000);
    }
    std::string output(QProcess& app) {
        log += app.readAll();
        return log.toStdString();
    }

    FakeProvider provider{FakeProvider::Dialect::ChatCompletions};
    QByteArray log;

private:
    QTemporaryDir m_dir;
    QProcess m_standIn;
    QProcessEnvironment m_env;
};

// Types `word` into the panel, shown by its hot key, and sends it; true once the question reached
// the provider. A restored start may still hand the keyboard to the main window's composer (its
// first session) after the panel took it: then the panel is shown again and the question typed
// anew, over whatever the composer holds.
bool askInThePanel(AppSession& session, XTestDriver& xtest, QRect& mainFrame, const QString& word) {
    if (viewableWindowsOf("quorvi") == 2 && !activeWindowOfClassHasFocus("quorvi", mainFrame.size())) {
        xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
        waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }, 3000);
    }
    if (viewableWindowsOf("quorvi") == 1) {
        mainFrame = largestWindowOf("quorvi");  // its size may change with the restored sign-in
        xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
        if (!waitUntil([&] { return viewableWindowsOf("quorvi") == 2; }, 3000))
            return false;  // not signed in yet
    }
    // While such a start settles, the main window may also take the focus for a moment just
    // after the panel got it (seen 50 ms after, for 20 ms: a key went there): the keys go
    // once the panel has held the focus a while.
    QElapsedTimer held;
    held.start();
    const auto panelHoldsTheFocus = [&] {
        if (!activeWindowOfClassHasFocus("quorvi", mainFrame.size()))
            held.restart();
        return held.elapsed() >= 500;
    };
    if (!waitUntil(panelHoldsTheFocus, 5000))
        return false;
    const qsizetype before = session.provider.requests().size();
    xtest.key(QStringLiteral("ctrl+a"));
    for (const QChar key : word) {
        xtest.key(QString(key));
        ConversationTest::spin(60);
    }
    ConversationTest::spin(300);
    xtest.key(QStringLiteral("Return"));
    return waitUntil(
        [&] {
            const QList<ScriptedHttpServer::Request>& requests = session.provider.requests();
            for (qsizetype i = before; i < requests.size(); ++i) {
                if (requests[i].body.contains(word.toUtf8()))
                    return true;
            }
            return false;
        },
        10000);
}

bool askStoryInThePanel(AppSession& session, XTestDriver& xtest, QRect& mainFrame) {
    return askInThePanel(session, xtest, mainFrame, QStringLiteral("story"));
}

::testing::AssertionResult AppSession::prepareAndAskStory(const FakeProvider::Script& script, QProcess& app,
                                                          XTestDriver& xtest) {
    if (const QString prepared = prepare(); !prepared.isEmpty())
        return ::testing::AssertionFailure() << prepared.toStdString();
    provider.setScript(script);
    if (!restoreSignIn())
        return ::testing::AssertionFailure() << "the sign-in's token could not be written to the keyring";
    if (!xtest.isOpen())
        return ::testing::AssertionFailure() << "no XTest on the display";
    return runAndAskStory(app, xtest);
}

::testing::AssertionResult AppSession::runAndAskStory(QProcess& app, XTestDriver& xtest) {
    xtest.moveTo({1, 1});
    if (!run(app))
        return ::testing::AssertionFailure() << "no main window\n" << output(app);
    QRect mainFrame;
    if (!waitUntil([&] { return askStoryInThePanel(*this, xtest, mainFrame); }, 90000))
        return ::testing::AssertionFailure() << "the question never reached the provider\n" << output(app);
    return ::testing::AssertionSuccess();
}

}  // namespace

// Signing in with Apple through the browser and the forwarded address, the hot key's panel,
// and a relaunch that restores the session.
TEST(EndToEndTest, AppleSignInThroughTheForwardedAddressThenThePanelAndARestoredRelaunch) {
    AppSession session;
    const QString prepared = session.prepare();
    ASSERT_TRUE(prepared.isEmpty()) << prepared.toStdString();
    FakeProvider& provider = session.provider;
    const auto path = [&](const char* relative) { return session.path(relative); };
    XTestDriver xtest;
    X11WindowInspector desktop;
    ASSERT_TRUE(xtest.isOpen() && desktop.isOpen());
    // The pointer rests where it raises no tooltip window.
    xtest.moveTo({1, 1});

    {
        QProcess app;
        ASSERT_TRUE(session.run(app));
        ConversationTest::spin(1500);  // the login screen replaces the launching screen
        screenshot(QStringLiteral("main-window-light"));
        ASSERT_TRUE(session.startAppleSignInByKeys(app, xtest, QStringLiteral("space"))) << session.output(app);
        ASSERT_TRUE(session.logged(app, "后端验证成功")) << session.output(app);
        // The browser, started through xdg-open, got the soft limit the application started with.
        const QList<QByteArray> browserLimits =
            TestSupport::readFile(path("browser-limits")).split('\n').value(0).simplified().split(' ');
        ASSERT_EQ(browserLimits.size(), 6);
        EXPECT_EQ(browserLimits[3], "1024");

        // The sign-in ends once the user's chat store is open, on the store's workers with the window
        // going on meanwhile: a press that comes before is refused (and said so), and is made again.
        const auto panelShown = [&] {
            const qsizetype refused = session.log.count("hot key pressed: no panel");
            xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
            return waitUntil([&] {
                       session.output(app);
                       return viewableWindowsOf("quorvi") == 2 ||
                              session.log.count("hot key pressed: no panel") > refused;
                   }) &&
                   viewableWindowsOf("quorvi") == 2;
        };
        ASSERT_TRUE(waitUntil(panelShown, 30000)) << "no floating panel" << session.output(app);
        // Keys go to whichever window holds the focus: type only once the panel has it.
        const QRect mainFrame = largestWindowOf("quorvi");
        ASSERT_TRUE(waitUntil([&] { return activeWindowOfClassHasFocus("quorvi", mainFrame.size()); }))
            << "the panel never became the focused active window" << session.output(app);
        for (const char* key : {"h", "e", "l", "l", "o"}) {
            xtest.key(QString::fromLatin1(key));
            ConversationTest::spin(60);
        }
        ConversationTest::spin(300);
        screenshot(QStringLiteral("floating-panel-light"));
        xtest.key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return !provider.requests().isEmpty(); }, 30000))
            << "the question never reached the provider" << session.output(app);
        EXPECT_TRUE(QJsonDocument(provider.lastRequestJson()).toJson().contains("hello"));
        // The backend reports the finished reply once it has passed on the last piece; the quit
        // comes once the application has taken it in, inside the save's debounce.
        ASSERT_TRUE(session.logged(app, "reply 8 chars")) << session.output(app);
        ASSERT_TRUE(session.logged(app, "reply finished: 8 characters")) << session.output(app);
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitCode(), 0);
        {
            RawDatabase database(path("data/Zumvel/users/apple-user-1/chat_sessions.sqlite3"));
            EXPECT_EQ(database.scalar(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("1"));
            EXPECT_EQ(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'user'")),
                      QStringLiteral("hello"));
            EXPECT_EQ(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'assistant'")),
                      QStringLiteral("Hi there"));
        }
        // Relaunched: the session is restored and the conversation still stored.
        ASSERT_TRUE(session.run(app));
        ASSERT_TRUE(waitUntil(
            [&] {
                xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
                return waitUntil([&] { return viewableWindowsOf("quorvi") == 2; }, 3000);
            },
            20000));

        // The settings button sits at the foot of the sidebar, at the main window's lower left.
        xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
        ASSERT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }))
            << "the panel stayed " << viewableWindowsOf("quorvi") << session.output(app);
        const QRect main = largestWindowOf("quorvi");
        ASSERT_GT(main.height(), 300);
        xtest.click(main.bottomLeft() + QPoint(28, -30));
        EXPECT_TRUE(waitUntil([&] { return settingsWindowShown(desktop); })) << "no settings window";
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
        ASSERT_TRUE(session.run(app));
        ConversationTest::spin(1000);
        screenshot(QStringLiteral("main-window-dark"));
        ASSERT_TRUE(waitUntil(
            [&] {
                xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
                return waitUntil([&] { return viewableWindowsOf("quorvi") == 2; }, 3000);
            },
            20000))
            << "the session was not restored";
        screenshot(QStringLiteral("floating-panel-dark"));
        xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
        ASSERT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") == 1; }));
        const QRect main = largestWindowOf("quorvi");
        xtest.click(main.bottomLeft() + QPoint(28, -30));
        EXPECT_TRUE(waitUntil([&] { return settingsWindowShown(desktop); })) << "no settings window";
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
}

// A SIGTERM while the reply streams (forty seconds of it, ended after three): the application
// leaves the reply where it stands and saves it, so that the next start shows the question and
// the text that had arrived.
// Signing in by keys alone in the built application: Tab and Return on the login card start the
// Apple sign-in, and once signed in the next keys type the question in the main window's
// composer and Return sends it.
TEST(EndToEndTest, SignInByKeysAloneThenTheKeysTypeTheQuestionInTheComposer) {
    AppSession session;
    const QString prepared = session.prepare();
    ASSERT_TRUE(prepared.isEmpty()) << prepared.toStdString();
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    xtest.moveTo({1, 1});

    QProcess app;
    ASSERT_TRUE(session.run(app));
    ASSERT_TRUE(session.startAppleSignInByKeys(app, xtest, QStringLiteral("Return"))) << session.output(app);
    // A point of the login screen's brand column, where the main view shows its sidebar: the
    // keys come once the main view is drawn there, not while the login screen still is.
    const QPoint probe = largestWindowOf("quorvi").topLeft() + QPoint(140, 300);
    const QColor loginColour = rootPixel(probe);
    ASSERT_TRUE(session.logged(app, "后端验证成功")) << session.output(app);
    ASSERT_TRUE(waitUntil([&] { return rootPixel(probe) != loginColour; })) << "the main view never showed";
    ASSERT_TRUE(waitUntil([&] { return activeWindowOfClassHasFocus("quorvi", QSize()); }))
        << "the main window lost the focus" << session.output(app);
    for (const char* key : {"k", "e", "y", "s"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return !session.provider.requests().isEmpty(); }, 30000))
        << "the typed question never reached the provider" << session.output(app);
    EXPECT_TRUE(QJsonDocument(session.provider.lastRequestJson()).toJson().contains("\"keys\""))
        << QJsonDocument(session.provider.lastRequestJson()).toJson().toStdString();
    ASSERT_TRUE(session.logged(app, "reply finished:")) << session.output(app);
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitCode(), 0);
}

// A desktop without a global-shortcut service of its own binds a custom shortcut to
// "zumvel --toggle-panel": each run hands the toggle to the running copy and ends.
TEST(EndToEndTest, TheToggleCommandShowsAndHidesThePanelOfTheRunningCopy) {
    AppSession session;
    const QString prepared = session.prepare();
    ASSERT_TRUE(prepared.isEmpty()) << prepared.toStdString();
    ASSERT_TRUE(session.restoreSignIn());
    QProcess app;
    ASSERT_TRUE(session.run(app));
    const QStringList toggle{QStringLiteral("--toggle-panel")};
    // Until the restored sign-in is through, the toggle (as the hot key) shows nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (session.launchAgain(toggle) != 0)
                return false;
            return waitUntil([&] { return viewableWindowsOf("quorvi") == 2; }, 2000);
        },
        60000))
        << "no floating panel" << session.output(app);
    EXPECT_EQ(session.launchAgain(toggle), 0);
    EXPECT_TRUE(waitUntil([&] { return viewableWindowsOf("quorvi") == 1; })) << session.output(app);
    EXPECT_EQ(app.state(), QProcess::Running);
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(20000));
}

// GNOME's custom shortcut outlives a copy that crashed: its press runs the toggle program, which
// finds no copy to hand it to and starts the application. That start is the press's: the panel
// comes up, not the main window.
TEST(EndToEndTest, AStartByTheHotKeyAfterACrashBringsThePanel) {
    AppSession session;
    const QString prepared = session.prepare();
    ASSERT_TRUE(prepared.isEmpty()) << prepared.toStdString();
    ASSERT_TRUE(session.restoreSignIn());
    QProcess crashed;
    ASSERT_TRUE(session.run(crashed));
    ::kill(pid_t(crashed.processId()), SIGKILL);
    ASSERT_TRUE(crashed.waitForFinished(20000));
    ASSERT_TRUE(waitUntil([] { return viewableWindowsOf("quorvi") == 0; }));

    QProcess app;
    session.start(app, QStringLiteral("zumvel-toggle-panel"));
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([] { return viewableWindowsOf("quorvi") > 0; }, 20000)) << session.output(app);
    EXPECT_TRUE(
        waitUntil([] { return viewableWindowKindsOf("quorvi") == QStringList{QStringLiteral("panel")}; }, 20000))
        << "shown: " << viewableWindowKindsOf("quorvi").join(QLatin1Char(' ')).toStdString() << "\n"
        << session.output(app);
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(20000));
}

TEST(EndToEndTest, TerminationWhileAReplyStreamsSavesTheTextThatHadArrived) {
    AppSession session;
    XTestDriver xtest;
    QProcess app;
    ASSERT_TRUE(session.prepareAndAskStory(FakeProvider::paced(0, 100, 400, QStringLiteral("片段 ")), app, xtest));
    QElapsedTimer streamed;
    streamed.start();
    waitUntil([&] { return streamed.elapsed() >= 3000; }, 5000);  // thirty of the four hundred pieces

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString log = QString::fromStdString(session.output(app));
    static const QRegularExpression left(QStringLiteral("reply left as it stands: (\\d+) characters"));
    const QRegularExpressionMatch shown = left.match(log);
    ASSERT_TRUE(shown.hasMatch()) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("quit: backend done"))) << log.toStdString();

    RawDatabase database(session.path("data/Zumvel/users/apple-user-1/chat_sessions.sqlite3"));
    EXPECT_EQ(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'user'")), QStringLiteral("story"))
        << log.toStdString();
    const QString reply = database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'assistant'"));
    EXPECT_FALSE(reply.isEmpty());
    EXPECT_EQ(reply.size(), shown.captured(1).toInt());
    EXPECT_TRUE(QStringLiteral("片段 ").repeated(400).startsWith(reply)) << reply.toStdString();
    EXPECT_EQ(database.scalar(QStringLiteral("SELECT is_error FROM messages WHERE role = 'assistant'")),
              QStringLiteral("0"));
}

namespace {

// The reply text a restart shows under a reply the application's end cut short, in its interface
// language.
QString cutShortLine(AppSession& session) {
    SettingsStore settings(session.path("config/Zumvel/settings.json"));
    return LocalizationManager(settings).localized(QStringLiteral("message.replyCutShort"));
}

// Whether a store opening the user's database finds it closed sound: opened without reading every
// page first (the check of every page is held, and it never begins).
bool closedSound(AppSession& session) {
    SettingsStore settings(session.path("config/Zumvel/settings-probe.json"));
    ChatSessionStore store(session.path("data/Zumvel"), settings);
    ChatSessionStore::holdPageChecksForTests(true);
    const auto release = qScopeGuard([] { ChatSessionStore::holdPageChecksForTests(false); });
    store.switchUser(AppSession::kUser);
    std::optional<ChatSessionStore::OpenStatus> checked;
    auto watch = [](ChatSessionStore& s, std::optional<ChatSessionStore::OpenStatus>& out) -> QCoro::Task<void> {
        out = co_await s.pagesCheckedAsync();
    }(store, checked);
    waitUntil([&] { return checked || ChatSessionStore::pageCheckWaitingForTests(); });
    const bool sound = checked.has_value() && checked->state == ChatSessionStore::OpenStatus::State::open;
    ChatSessionStore::holdPageChecksForTests(false);
    waitUntil([&] { return checked.has_value(); });
    store.switchUser(std::nullopt);
    return sound;
}

// An X display of its own, with a window manager, that a test can take away (the X server killed)
// as the end of a desktop session does. While it lives, this process's own X helpers (the
// window lookups, screenshots) look at it.
class PrivateDisplay {
public:
    ~PrivateDisplay() { stop(); }
    // Empty when the display and its window manager run, else what went wrong.
    QString start() {
        // A number of its own, far from those that other sessions on the machine take first (some
        // take :0 and up). A server whose number another one holds ends at once; a window manager
        // that cannot reach the new server (seen on a loaded machine) gets another server.
        QString failed;
        for (int attempt = 0; attempt < 5; ++attempt) {
            failed = startOnce(QByteArray::number(500 + QRandomGenerator::global()->bounded(400)));
            if (failed.isEmpty())
                return {};
            stop();
        }
        return failed;
    }
    QString name() const { return QString::fromLatin1(m_name); }
    // The X server is killed, as at the end of a session that took it along.
    void kill() {
        m_server.kill();
        m_server.waitForFinished(5000);
        removeLeftovers();
    }

private:
    QString startOnce(const QByteArray& number) {
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral(":") + QString::fromLatin1(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
        if (!m_server.waitForStarted(5000))
            return QStringLiteral("Xvfb did not start");
        const auto answers = [&] {
            Display* display = XOpenDisplay(":" + number);
            if (display)
                XCloseDisplay(display);
            return display != nullptr;
        };
        if (!waitUntil([&] { return m_server.state() != QProcess::Running || answers(); }, 30000) ||
            m_server.state() != QProcess::Running)
            return QStringLiteral("no Xvfb of its own: ") + QString::fromUtf8(m_server.readAllStandardError());
        m_number = number;
        m_serverPid = m_server.processId();
        m_name = ":" + m_number;
        m_previous = qgetenv("DISPLAY");
        qputenv("DISPLAY", m_name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("SESSION_MANAGER"));
        m_windowManager.setProcessEnvironment(env);
        m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(5000) || !waitUntil([&] { return windowManagerRuns(); }, 15000))
            return QStringLiteral("no window manager on %1: %2 (the server %3: %4)")
                .arg(name(), QString::fromUtf8(m_windowManager.readAll()),
                     m_server.state() == QProcess::Running ? QStringLiteral("runs") : QStringLiteral("ended"),
                     QString::fromUtf8(m_server.readAllStandardError()));
        return {};
    }
    // The window manager and the server ended, and what the server left removed.
    void stop() {
        restoreDisplay();
        for (QProcess* process : {&m_windowManager, &m_server}) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
        removeLeftovers();
        m_name.clear();
        m_number.clear();
        m_serverPid = 0;
    }
    bool windowManagerRuns() const {
        Display* display = XOpenDisplay(m_name.constData());
        if (!display)
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool runs = XGetWindowProperty(display, DefaultRootWindow(display),
                                             XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                             XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                          items == 1;
        if (data)
            XFree(data);
        XCloseDisplay(display);
        return runs;
    }
    void restoreDisplay() {
        if (!m_name.isEmpty())
            qputenv("DISPLAY", m_previous);
    }
    // A killed X server leaves its lock and socket behind; they go while the lock still names it.
    void removeLeftovers() {
        if (m_number.isEmpty() || m_serverPid == 0 || m_server.state() != QProcess::NotRunning)
            return;
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(QString::fromLatin1(m_number));
        QFile file(lock);
        if (!file.open(QIODevice::ReadOnly) || file.readAll().trimmed().toLongLong() != m_serverPid)
            return;
        QFile::remove(lock);
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X%1").arg(QString::fromLatin1(m_number)));
    }

    QProcess m_server;
    QProcess m_windowManager;
    qint64 m_serverPid = 0;
    QByteArray m_number;
    QByteArray m_name;
    QByteArray m_previous;
};

// An XSMP session manager of the test's own (session_manager_stand_in).
class SessionManager {
public:
    ~SessionManager() {
        const qint64 pid = m_process.processId();
        m_process.closeWriteChannel();
        if (m_process.waitForFinished(3000) || pid == 0)
            return;
        m_process.kill();
        m_process.waitForFinished(3000);
        // Its listening socket, which only its own end removes, is named by its process id.
        QFile::remove(QStringLiteral("/tmp/.ICE-unix/%1").arg(pid));
    }
    // The value of SESSION_MANAGER for its clients; empty when it did not start.
    QString start() {
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/session_manager_stand_in"), {});
        if (!m_process.waitForStarted(5000) || !waitUntil([&] { return m_process.canReadLine(); }, 10000))
            return {};
        const QString line = QString::fromUtf8(m_process.readLine().trimmed());
        m_address = line.startsWith(u"SESSION_MANAGER=") ? line.mid(16) : QString();
        return m_address;
    }
    // The socket files it listens on ("unix/host:/tmp/.ICE-unix/<pid>"; an abstract one, whose
    // name starts with '@', is no file).
    QStringList socketFiles() const {
        QStringList files;
        for (const QString& id : m_address.split(u',', Qt::SkipEmptyParts)) {
            const QString name = id.section(u':', 1);
            if (name.startsWith(u'/'))
                files << name;
        }
        return files;
    }
    // Ends it as the end of its input does; true once it has exited of itself, with success.
    bool stop() {
        m_process.closeWriteChannel();
        if (m_process.state() != QProcess::NotRunning)
            m_process.waitForFinished(10000);
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    // Waits for a line of its output.
    bool said(const QByteArray& line, int timeoutMs = 30000) {
        return waitUntil(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return m_output.split('\n').contains(line);
            },
            timeoutMs);
    }
    void endTheSession() { m_process.write("shutdown\n"); }
    QByteArray output() const { return m_output; }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_address;
};

struct WayOut {
    const char* name;
    int signal = 0;               // a signal to the process, or:
    bool sessionManager = false;  // the session manager ends the session (a logout), or:
    bool displayGone = false;     // the X server goes away
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class EndToEndWayOutTest : public ::testing::TestWithParam<WayOut> {};

}  // namespace

// Every way out the application can see, while a reply streams: the chat store is closed sound (no
// log or shared-memory file left beside it, the mark of a sound close written, so that the next
// start reads no page again), and the reply that streamed is in it, with the line of a reply cut
// short: whether the quit path left it (a signal, the session's end) or the display's end, which
// leaves no event loop to run that path, handed over all it had received.
TEST_P(EndToEndWayOutTest, EndsWithTheStoreClosedSoundAndTheStreamingReplySaved) {
    const WayOut way = GetParam();
    PrivateDisplay display;
    const QString displayStarted = display.start();
    ASSERT_TRUE(displayStarted.isEmpty()) << displayStarted.toStdString();
    SessionManager manager;
    AppSession session;
    const QString prepared = session.prepare();
    ASSERT_TRUE(prepared.isEmpty()) << prepared.toStdString();
    session.provider.setScript(FakeProvider::paced(0, 100, 600, QStringLiteral("片段 ")));
    ASSERT_TRUE(session.restoreSignIn());
    session.setEnvironment(QStringLiteral("DISPLAY"), display.name());
    if (way.sessionManager) {
        const QString address = manager.start();
        ASSERT_FALSE(address.isEmpty()) << "the session manager did not start";
        session.setEnvironment(QStringLiteral("SESSION_MANAGER"), address);
    }
    // Closed before the display goes: Xlib would end this process with it.
    auto xtest = std::make_unique<XTestDriver>(display.name().toUtf8());
    ASSERT_TRUE(xtest->isOpen());
    QProcess app;
    ASSERT_TRUE(session.runAndAskStory(app, *xtest));
    xtest.reset();
    if (way.sessionManager) {
        ASSERT_TRUE(manager.said("registered")) << manager.output().toStdString();
    }
    QElapsedTimer streamed;
    streamed.start();
    waitUntil([&] { return streamed.elapsed() >= 3000; }, 5000);

    if (way.signal)
        ::kill(pid_t(app.processId()), way.signal);
    if (way.sessionManager)
        manager.endTheSession();
    if (way.displayGone)
        display.kill();
    if (way.sessionManager)
        manager.said("die");
    ASSERT_TRUE(app.waitForFinished(30000))
        << session.output(app) << "\nthe session manager: " << manager.output().toStdString();
    const std::string log = session.output(app);
    if (way.sessionManager) {
        EXPECT_TRUE(manager.said("die")) << manager.output().toStdString();
        // Its socket goes with it: the run leaves nothing in /tmp.
        const QStringList sockets = manager.socketFiles();
        EXPECT_FALSE(sockets.isEmpty()) << manager.output().toStdString();
        EXPECT_TRUE(manager.stop());
        for (const QString& socket : sockets)
            EXPECT_FALSE(QFileInfo::exists(socket)) << socket.toStdString() << " was left behind";
    }
    if (!way.displayGone) {
        EXPECT_EQ(app.exitCode(), 0) << log;
        EXPECT_NE(log.find("quit: backend done"), std::string::npos) << log;
    }

    for (const char* side : {"-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(session.databasePath() + QLatin1String(side))) << side << " left\n" << log;
    EXPECT_TRUE(closedSound(session)) << "the next start reads every page again\n" << log;
    RawDatabase database(session.databasePath());
    EXPECT_EQ(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'user'")), QStringLiteral("story"))
        << log;
    const QString reply = database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'assistant'"));
    EXPECT_GE(reply.count(QStringLiteral("片段")), 5) << "the reply that streamed was not saved\n" << log;
    EXPECT_TRUE(QStringLiteral("片段 ").repeated(600).startsWith(reply)) << reply.toStdString();
    const QString line = database.scalar(QStringLiteral("SELECT warning_text FROM messages WHERE role = 'assistant'"));
    EXPECT_EQ(line, cutShortLine(session)) << log;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, EndToEndWayOutTest,
                         ::testing::Values(WayOut{"SIGTERM", SIGTERM}, WayOut{"SIGINT", SIGINT},
                                           WayOut{"SIGHUP", SIGHUP}, WayOut{"sessionManager", 0, true},
                                           WayOut{"displayGone", 0, false, true}),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// A kill -9 while a long reply streams loses no more of it than what arrived in the last two
// seconds; the next start shows the reply with the line of a reply cut short. The provider numbers
// its pieces ("[0001] "…) and notes when it sent each.
TEST(EndToEndTest, AKillMidStreamLosesNoMoreThanItsLastTwoSecondsAndTheNextStartSaysItWasCutShort) {
    AppSession session;
    FakeProvider::Script numbered;
    for (int i = 1; i <= 3000; ++i)
        numbered.text << QStringLiteral("[%1] ").arg(i, 4, 10, QLatin1Char('0'));
    numbered.endless = true;
    numbered.pieceDelayMs = 100;
    XTestDriver xtest;
    QProcess app;
    ASSERT_TRUE(session.prepareAndAskStory(numbered, app, xtest));
    QElapsedTimer clock;
    clock.start();
    QList<std::pair<qint64, qint64>> sent;  // (ms, pieces sent by then)
    waitUntil(
        [&] {
            sent.append({clock.elapsed(), session.provider.endlessPiecesWritten()});
            return clock.elapsed() >= 6000;
        },
        10000);
    ::kill(pid_t(app.processId()), SIGKILL);
    const qint64 killedAt = clock.elapsed();
    ASSERT_TRUE(app.waitForFinished(20000));
    qint64 due = 0;
    for (const auto& [at, pieces] : sent) {
        if (at <= killedAt - 2000)
            due = pieces;
    }
    ASSERT_GE(due, 10) << "the provider sent too little to tell";

    // What the kill left, read from a copy (reading the files themselves would fold the log in).
    QTemporaryDir copy;
    for (const char* side : {"", "-wal", "-shm"})
        QFile::copy(session.databasePath() + QLatin1String(side),
                    copy.filePath(QStringLiteral("chat.sqlite3")) + QLatin1String(side));
    {
        RawDatabase database(copy.filePath(QStringLiteral("chat.sqlite3")));
        const QString reply = database.messageText(QStringLiteral("role = 'assistant'"));
        const QString last = QStringLiteral("[%1]").arg(due, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(reply.contains(last)) << "the pieces sent two seconds before the kill end at " << last.toStdString()
                                          << "; the stored reply ends with \"" << reply.right(40).toStdString() << '"';
        EXPECT_TRUE(reply.startsWith(QStringLiteral("[0001] [0002]"))) << reply.left(40).toStdString();
        EXPECT_EQ(database.scalar(QStringLiteral("SELECT warning_text FROM messages WHERE role = 'assistant'")),
                  cutShortLine(session));
    }

    // The next start opens on the chat, the reply with its line under it.
    session.provider.setScript(FakeProvider::paced(0, 10, 1));
    ASSERT_TRUE(session.run(app));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(session.databasePath() + QStringLiteral("-shm")); }));
    ConversationTest::spin(1500);
    screenshot(QStringLiteral("restart-after-a-kill-mid-stream"));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    RawDatabase database(session.databasePath());
    EXPECT_EQ(database.scalar(QStringLiteral("SELECT warning_text FROM messages WHERE role = 'assistant'")),
              cutShortLine(session));
    // The reply whole in its row, as any reader of the file reads it.
    EXPECT_TRUE(database.scalar(QStringLiteral("SELECT text FROM messages WHERE role = 'assistant'"))
                    .contains(QStringLiteral("[%1]").arg(due, 4, 10, QLatin1Char('0'))));
}

// As a user meets it: a kill -9 while a reply streams, a start, a question, one look at the history
// with the sqlite3 shell (a count, then a backup) while the application has it open, more questions,
// the quit and another start. Each reply is long and streams in pieces. Every exchange is there
// after the restart, its reply whole.
TEST(EndToEndTest, ExchangesAskedAfterAnotherProgramReadTheHistoryAreThereAfterTheRestart) {
    AppSession session;
    FakeProvider::Script endless = FakeProvider::paced(0, 100, 3000, QStringLiteral("片段 "));
    endless.endless = true;
    XTestDriver xtest;
    QProcess app;
    ASSERT_TRUE(session.prepareAndAskStory(endless, app, xtest));
    ASSERT_TRUE(waitUntil([&] { return session.provider.endlessPiecesWritten() >= 20; }, 20000));
    ::kill(pid_t(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished(20000));

    // Each reply from here on: 42,000 characters in 60 pieces over three seconds.
    const QString piece = QStringLiteral("回答的一段文字。").repeated(100).left(700);
    constexpr int kPieces = 60;
    session.provider.setScript(FakeProvider::paced(0, 50, kPieces, piece));
    ASSERT_TRUE(session.run(app));
    QRect mainFrame;
    // The first question is saved after the start has read every page of the history: the look
    // comes after that, as a user's does.
    const auto ask = [&](const QString& word) {
        const qsizetype finished = QString::fromStdString(session.output(app)).count(QStringLiteral("reply finished"));
        ASSERT_TRUE(waitUntil([&] { return askInThePanel(session, xtest, mainFrame, word); }, 90000))
            << word.toStdString() << " never reached the provider\n"
            << session.output(app);
        ASSERT_TRUE(waitUntil(
            [&] {
                return QString::fromStdString(session.output(app)).count(QStringLiteral("reply finished")) > finished;
            },
            60000))
            << word.toStdString() << " got no whole reply\n"
            << session.output(app);
    };
    constexpr int kAsked = 5;  // the first before the look
    const auto word = [](int exchange) { return QStringLiteral("ask") + QChar(u'a' + exchange); };
    ASSERT_NO_FATAL_FAILURE(ask(word(0)));
    for (const QString& command : {QStringLiteral("select count(*) from messages"),
                                   QStringLiteral(".backup '%1'").arg(session.path("backup.sqlite3"))}) {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {session.databasePath(), command});
        ASSERT_TRUE(shell.waitForFinished(30000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(QFile::exists(session.databasePath() + QStringLiteral("-wal"))) << "the look deleted the log";
    for (int exchange = 1; exchange < kAsked; ++exchange)
        ASSERT_NO_FATAL_FAILURE(ask(word(exchange)));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    ASSERT_TRUE(session.run(app));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));

    RawDatabase database(session.databasePath());
    int shown = 0;
    int whole = 0;
    for (int exchange = 0; exchange < kAsked; ++exchange) {
        const QString asked =
            QStringLiteral(
                "SELECT %2 FROM messages WHERE session_id = (SELECT session_id FROM messages WHERE text = "
                "'%1') AND sort_index = (SELECT sort_index + %3 FROM messages WHERE text = '%1')")
                .arg(word(exchange));
        const bool there =
            database.scalar(asked.arg(QStringLiteral("role"), QStringLiteral("0"))) == QStringLiteral("user");
        const QString reply = database.scalar(asked.arg(QStringLiteral("length(text)"), QStringLiteral("1")));
        shown += there;
        whole += reply == QString::number(kPieces * piece.size());
        std::cout << word(exchange).toStdString() << (exchange == 0 ? " (before the look)" : "") << ": "
                  << (there ? "there" : "gone") << ", its reply " << reply.toStdString() << " characters\n";
    }
    EXPECT_EQ(shown, kAsked) << "exchanges asked: " << kAsked << ", shown after the restart: " << shown;
    EXPECT_EQ(whole, kAsked) << "replies whole after the restart: " << whole << " of " << kAsked;
}

// The panel over another application, with the fixture's views at hand to find the panel's
// controls: the hot key shows the panel above that application without raising the main
// window, a choice in the panel's target picker keeps the keyboard in its composer, and hiding
// the panel gives the focus back to the application it was shown over.
class PanelOverAnotherApplicationTest : public ConversationFixture {
protected:
    // Where to click the panel's controls in a panel of this size, from its top left: measured on
    // the same views in a panel built here and never put on screen, with the history sidebar
    // closed (the target trigger and the composer's "+") and open with one session listed (the
    // session's row; the sidebar button is where it is either way).
    struct PanelPoints {
        QPoint trigger;
        QPoint importButton;
        QPoint sidebarButton;
        QPoint sessionRow;
    };
    PanelPoints pointsInPanelOfSize(const QSize& size) {
        PanelPoints points;
        const QUuid session = QUuid::createUuid();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        state->upsertSessionSummary(session, QStringLiteral("x"), now, now);
        for (bool sidebar : {false, true}) {
            state->setFloatingHistorySidebarVisible(sidebar);
            LocalizationManager localization(*settings, [] { return QStringList{}; });
            ChatPresentationStore presentation;
            const FloatingPanelView::Stores stores{
                *state, *config, *openClaw, presentation, *operations, localization, *desktop.accessibility, *settings};
            const auto configuration = FloatingPanelView::Configuration::detachedFloating();
            FloatingPanelWindow panel(
                [&](QWidget* parent) -> QWidget* { return new FloatingPanelView(stores, configuration, parent); });
            panel.setAttribute(Qt::WA_DontShowOnScreen);
            panel.setFrame(QRect(QPoint(0, 0), size));
            panel.show();
            const auto pointOf = [&](QWidget* widget, QPoint at = {-1, -1}) -> QPoint {
                if (!widget || !waitUntil([&] { return widget->isVisible() && widget->width() > 0; }))
                    return {};
                ConversationTest::spin(50);
                if (at.x() < 0)
                    at = widget->rect().center();
                return widget->mapTo(&panel, at);
            };
            if (!sidebar) {
                auto* trigger = panel.findChild<QWidget*>(QStringLiteral("composerTargetTrigger"));
                if (trigger)
                    points.trigger = pointOf(trigger, {std::min(20, trigger->width() / 2), trigger->height() / 2});
                points.importButton = pointOf(panel.findChild<QWidget*>(QStringLiteral("composerImportButton")));
                points.sidebarButton = pointOf(panel.findChild<QWidget*>(QStringLiteral("floatingSidebar")));
            } else {
                points.sessionRow = pointOf(panel.findChild<QWidget*>(QStringLiteral("historySessionRow")));
            }
        }
        state->setFloatingHistorySidebarVisible(false);
        return points;
    }
};

TEST_F(PanelOverAnotherApplicationTest, HotKeyStacksThePanelAboveItPickerKeepsTheFocusAndHidingGivesItBack) {
    AppSession session;
    const QString prepared = session.prepare();
    ASSERT_TRUE(prepared.isEmpty()) << prepared.toStdString();
    XTestDriver xtest;
    X11WindowInspector desktop;
    ASSERT_TRUE(xtest.isOpen() && desktop.isOpen());
    xtest.moveTo({1, 1});

    QProcess app;
    ASSERT_TRUE(session.run(app));
    ConversationTest::spin(1500);  // the login screen replaces the launching screen
    xtest.key(QStringLiteral("Tab"));
    xtest.key(QStringLiteral("space"));
    ASSERT_TRUE(session.logged(app, "后端验证成功")) << session.output(app);
    const QList<quint64> mains = desktop.managedWindowsOfClass("quorvi");
    ASSERT_EQ(mains.size(), 1);
    const quint64 main = mains.first();

    // Another application in front of the main window.
    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    const quint64 other = peer.windowId();
    ASSERT_TRUE(waitUntil([&] {
        peer.command(QStringLiteral("activate"));
        return waitUntil([&] { return desktop.activeWindow() == other && desktop.focusWindow() == other; }, 1000);
    }));
    const auto index = [&](quint64 window) { return desktop.stacking().indexOf(window); };
    ASSERT_LT(index(main), index(other));

    // The hot key: the panel on top and focused, the main window left below the other one.
    xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
    quint64 panel = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (quint64 window : desktop.managedWindowsOfClass("quorvi"))
            if (window != main)
                panel = window;
        return panel && desktop.activeWindow() == panel && desktop.focusWindow() == panel;
    })) << "the panel never became the focused active window";
    const auto stackedAsShown = [&] {
        const QList<quint64> order = desktop.stacking();
        return order.indexOf(main) < order.indexOf(other) && order.indexOf(other) < order.indexOf(panel) &&
               desktop.activeWindow() == panel;
    };
    EXPECT_TRUE(stackedAsShown()) << QDebug::toString(desktop.stacking()).toStdString();
    EXPECT_FALSE(waitUntil([&] { return !stackedAsShown(); }, 1000))
        << "the main window came up: " << QDebug::toString(desktop.stacking()).toStdString();
    screenshot(QStringLiteral("floating-panel-over-another-application-light"));

    // A choice in the panel's target picker: the keyboard stays in the panel's composer.
    const QRect frame = desktop.geometry(panel);
    const PanelPoints points = pointsInPanelOfSize(frame.size());
    ASSERT_FALSE(points.trigger.isNull());
    ASSERT_FALSE(points.importButton.isNull());
    ASSERT_FALSE(points.sidebarButton.isNull());
    ASSERT_FALSE(points.sessionRow.isNull());
    xtest.click(frame.topLeft() + points.trigger);
    QRect menu;
    ASSERT_TRUE(waitUntil([&] {
        for (quint64 popup : desktop.popupsOfClass("quorvi")) {
            const QRect r = desktop.geometry(popup);
            if (r.width() * r.height() > menu.width() * menu.height())
                menu = r;
        }
        return !menu.isEmpty();
    })) << "the target picker did not open";
    // One target: its row fills the popup between equal paddings.
    xtest.click(menu.center());
    ASSERT_TRUE(waitUntil([&] { return desktop.popupsOfClass("quorvi").isEmpty(); }));
    EXPECT_FALSE(waitUntil([&] { return !stackedAsShown() || desktop.focusWindow() != panel; }, 1000))
        << "the focus left the panel after the choice: active " << desktop.activeWindow() << ", main " << main;
    xtest.key(QStringLiteral("x"));
    ConversationTest::spin(100);
    xtest.key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return !session.provider.requests().isEmpty(); }, 30000))
        << "the typed question never reached the provider" << session.output(app);
    EXPECT_TRUE(QJsonDocument(session.provider.lastRequestJson()).toJson().contains("\"x\""));
    ASSERT_TRUE(session.logged(app, "reply 8 chars")) << session.output(app);

    // A dialog opened from the panel and answered either way: the panel is the focused active
    // window again and the keys after it land in its composer.
    const auto dialogOver = [&]() -> quint64 {
        for (quint64 window : desktop.managedWindowsOfClass("quorvi"))
            if (window != main && window != panel)
                return window;
        return 0;
    };
    const auto pressKeys = [&](const QStringList& keys) {
        for (const QString& key : keys) {
            ASSERT_TRUE(xtest.key(key)) << key.toStdString();
            ConversationTest::spin(60);
        }
    };
    const auto answerAndTypeOn = [&](const QString& name, const std::function<void()>& open,
                                     const std::function<void()>& answer, const char* word) {
        SCOPED_TRACE(name.toStdString());
        open();
        quint64 dialog = 0;
        ASSERT_TRUE(waitUntil([&] {
            dialog = dialogOver();
            return dialog && desktop.activeWindow() == dialog && desktop.focusWindow() == dialog;
        })) << "the dialog never became the focused active window"
            << session.output(app);
        ConversationTest::spin(300);  // it lays itself out and takes its first keys
        ASSERT_NO_FATAL_FAILURE(answer());
        ASSERT_TRUE(waitUntil([&] { return !desktop.isViewable(dialog); })) << "the dialog stayed open";
        ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == panel && desktop.focusWindow() == panel; }))
            << "active " << desktop.activeWindow() << ", focus " << desktop.focusWindow() << ", panel " << panel
            << ", other " << other << session.output(app);
        ASSERT_FALSE(waitUntil([&] { return desktop.activeWindow() != panel || desktop.focusWindow() != panel; }, 1000))
            << "the focus left the panel: active " << desktop.activeWindow() << ", other " << other;
        EXPECT_TRUE(desktop.isViewable(panel));
        const qsizetype before = session.provider.requests().size();
        session.log += app.readAll();
        const qsizetype repliesBefore = session.log.count("reply finished:");
        // A word no request holds otherwise, typed key by key.
        const QByteArray typed = QByteArray("zq") + word;
        for (char key : typed) {
            xtest.key(QString(QLatin1Char(key)));
            ConversationTest::spin(60);
        }
        ConversationTest::spin(100);
        xtest.key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto& requests = session.provider.requests();
                for (qsizetype i = before; i < requests.size(); ++i)
                    if (requests[i].body.contains(typed))
                        return true;
                return false;
            },
            30000))
            << "the keys after the dialog never reached the composer" << session.output(app);
        // The reply is in before the next question.
        ASSERT_TRUE(waitUntil([&] {
            session.log += app.readAll();
            return session.log.count("reply finished:") > repliesBefore;
        })) << session.output(app);
    };
    // The composer's "+": the desktop's file dialog, cancelled and then answered with a file.
    ASSERT_TRUE(QDir().mkpath(session.path("home")));
    QFile picked(session.path("home/picked.txt"));
    ASSERT_TRUE(picked.open(QIODevice::WriteOnly));
    picked.write("picked");
    picked.close();
    const auto openFileDialog = [&] { xtest.click(frame.topLeft() + points.importButton); };
    const auto escape = [&] { pressKeys({QStringLiteral("Escape")}); };
    ASSERT_NO_FATAL_FAILURE(answerAndTypeOn(QStringLiteral("file dialog cancelled"), openFileDialog, escape, "cancel"));
    const auto typeTheFileAndAccept = [&] {
        pressKeys({QStringLiteral("shift+asciitilde"), QStringLiteral("slash"), QStringLiteral("p"),
                   QStringLiteral("i"), QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("e"),
                   QStringLiteral("d"), QStringLiteral("period"), QStringLiteral("t"), QStringLiteral("x"),
                   QStringLiteral("t")});
        // The name completes in a list under the field first: Escape closes the list (it would
        // take the next click), Return then accepts.
        ASSERT_TRUE(waitUntil([&] { return !desktop.popupsOfClass("quorvi").isEmpty(); }))
            << "the file name did not complete";
        pressKeys({QStringLiteral("Escape")});
        ASSERT_TRUE(waitUntil([&] { return desktop.popupsOfClass("quorvi").isEmpty(); }));
        pressKeys({QStringLiteral("Return")});
    };
    ASSERT_NO_FATAL_FAILURE(
        answerAndTypeOn(QStringLiteral("file dialog accepted"), openFileDialog, typeTheFileAndAccept, "file"));
    // The deletion question from the history sidebar's session row: kept, then deleted. The
    // sidebar has opened once its row is drawn where it will be.
    const QPoint rowPoint = frame.topLeft() + points.sessionRow;
    const QColor beforeSidebar = rootPixel(rowPoint);
    xtest.click(frame.topLeft() + points.sidebarButton);
    ASSERT_TRUE(waitUntil([&] { return rootPixel(rowPoint) != beforeSidebar; })) << "the history sidebar did not open";
    const auto openDeletionQuestion = [&] {
        const QList<quint64> before = desktop.popupsOfClass("quorvi");
        xtest.moveTo(rowPoint);
        xtest.pressButton(3);
        xtest.releaseButton(3);
        QRect menu;
        ASSERT_TRUE(waitUntil([&] {
            for (quint64 popup : desktop.popupsOfClass("quorvi"))
                if (!before.contains(popup))
                    menu = desktop.geometry(popup);
            return !menu.isEmpty();
        })) << "the session's menu did not open";
        // Its one item fills it.
        xtest.click(menu.center());
    };
    const QString database = session.path("data/Zumvel/users/apple-user-1/chat_sessions.sqlite3");
    // The one session, which holds the first question.
    const auto firstQuestionStored = [&] {
        return RawDatabase(database).scalar(QStringLiteral("SELECT count(*) FROM messages WHERE text = 'x'")) ==
               QStringLiteral("1");
    };
    ASSERT_TRUE(waitUntil(firstQuestionStored));
    ASSERT_NO_FATAL_FAILURE(
        answerAndTypeOn(QStringLiteral("deletion cancelled"), openDeletionQuestion, escape, "kept"));
    EXPECT_TRUE(firstQuestionStored());
    // "取消" is the default button: Tab moves to "删除".
    ASSERT_NO_FATAL_FAILURE(answerAndTypeOn(
        QStringLiteral("deletion confirmed"), openDeletionQuestion,
        [&] {
            pressKeys({QStringLiteral("Tab"), QStringLiteral("space")});
        },
        "new"));
    EXPECT_TRUE(waitUntil([&] { return !firstQuestionStored(); })) << "the session was not deleted";
    screenshot(QStringLiteral("floating-panel-after-its-dialogs-light"));

    // Hidden by the hot key: the other application has the focus again, the main window stays below it.
    xtest.holdChord(QStringLiteral("ctrl+super+z"), 100);
    ASSERT_TRUE(waitUntil([&] { return !desktop.isViewable(panel); }));
    EXPECT_TRUE(waitUntil([&] { return desktop.activeWindow() == other && desktop.focusWindow() == other; }))
        << "active " << desktop.activeWindow() << ", main " << main << ", other " << other;
    EXPECT_LT(index(main), index(other));

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitCode(), 0);
}
