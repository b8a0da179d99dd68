// A login keyring that is locked when the application needs a secret from it: the desktop's
// unlock prompt comes up, the application's event loop keeps running while the user answers it,
// and what waited (the restore of the sign-in at start, a send needing its API key) goes on
// with the secret once the password is typed. A real gnome-keyring on a private bus, its real
// prompt on the test display, the password typed through XTest.
#include "AbsentSecretService.h"
#include "AccountFixture.h"
#include "MainWindowTestSupport.h"
#include "PrivateKeyring.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "main_window/AuthGateView.h"
#include "main_window/LaunchingView.h"
#include "platform/LibsecretSecretStore.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <X11/Xlib.h>

#include <optional>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using namespace MainWindowTest;

namespace {

const QByteArray kPassword = "keyringpassword";
const QString kKey = QStringLiteral("sk-keyring-key");

// The prompt's window may go between listing it and asking about it; Xlib's default handler
// would end the test for that.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// The longest pause of this thread's event loop that ended while the keyring's unlock prompt
// was on the screen: a timer due every 10 ms, and the time between its runs.
class PromptStallMeter : public QObject {
public:
    explicit PromptStallMeter(const X11WindowInspector& desktop) : m_desktop(desktop) {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 pause = m_sinceLast.restart();
            if (!promptShown())
                return;
            m_promptSeen = true;
            m_longest = std::max(m_longest, pause);
        });
        m_sinceLast.start();
        m_timer.start(10);
    }
    void stop() { m_timer.stop(); }
    bool promptShown() const { return !prompts().isEmpty(); }
    QList<quint64> prompts() const { return m_desktop.managedWindowsOfClass("gcr-prompter"); }
    bool promptSeen() const { return m_promptSeen; }
    qint64 longestPauseMs() const { return m_longest; }

private:
    const X11WindowInspector& m_desktop;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    bool m_promptSeen = false;
    qint64 m_longest = 0;
};

class KeyringUnlockTest : public AccountFixture {
protected:
    void SetUp() override {
        if (!PrivateKeyring::isAvailable())
            GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
        AccountFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(bus.isRunning());
        keyring.emplace(bus, kPassword);
        ASSERT_TRUE(keyring->waitUntilReady());
        inProcess.emplace(bus);
        XSetErrorHandler(ignoreXErrors);
        ASSERT_TRUE(desktop.isOpen() && input.isOpen());
        // The provider's key, as a sign-in of an earlier run stored it.
        ASSERT_TRUE(keyringStore.write(QStringLiteral("zumvel.u.%1.provider.openai.api_key").arg(kUser), kKey));
        provider.setScript({.text = {QStringLiteral("你好！")}});
    }

    void TearDown() override {
        gate.reset();
        AccountFixture::TearDown();
        config.reset();  // it reads the keyring store below, which goes first
    }

    // The configuration over the keyring, for no user yet (as at a start) or for the fixture's.
    void useKeyringConfiguration(bool forUser) {
        state.reset();
        config = std::make_unique<AppConfigStore>(
            *settings, keyringStore,
            AppConfigStore::Environment{
                dir.filePath(QStringLiteral("home")), dir.filePath(QStringLiteral("data")), {}});
        if (forUser)
            config->setCurrentUser(kUser);
        state = makeState();
    }

    // Types the password into the prompt once it has the keyboard.
    void answerPrompt(PromptStallMeter& meter) {
        ASSERT_FALSE(meter.prompts().isEmpty());
        const quint64 prompt = meter.prompts().first();
        ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == prompt && desktop.focusWindow() != 0; }, 10000));
        for (char c : kPassword)
            input.key(QString(QLatin1Char(c)));
        input.key(QStringLiteral("Return"));
    }

    // The question went out to the provider with the key, and its reply came back.
    void expectSentWithTheKey() {
        ASSERT_EQ(provider.requests().size(), 1);
        EXPECT_EQ(provider.requests().first().header("authorization"), "Bearer " + kKey.toUtf8());
        const QList<ChatMessage> shown = state->messages();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.last().text, QStringLiteral("你好！"));
    }

    PrivateSessionBus bus;
    std::optional<PrivateKeyring> keyring;
    std::optional<PrivateKeyringInProcess> inProcess;
    LibsecretSecretStore keyringStore{3000, 60000};
    X11WindowInspector desktop;
    XTestDriver input;
    std::unique_ptr<AuthGateView> gate;
};

TEST_F(KeyringUnlockTest, TheRestoreWaitsForTheUnlockWithTheLaunchingScreenAnsweringThenSignsIn) {
    useKeyringConfiguration(false);
    authSecrets = &keyringStore;
    storeSession(kUser, 3600, true, std::nullopt);
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    gate =
        std::make_unique<AuthGateView>(AuthGateView::Services{auth(),
                                                              [](AuthGateView* parent, ColorScheme) {
                                                                  auto* view = new QWidget(parent);
                                                                  view->setObjectName(QStringLiteral("testMainView"));
                                                                  return view;
                                                              },
                                                              [](const QUrl&) {}, [](QWidget*) {}});
    ASSERT_TRUE(showWindow(*gate, {980, 640}));  // its first show starts the restore
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";

    // The launching screen stays and says what it waits for.
    auto* launching = qobject_cast<LaunchingView*>(gate->currentScreen());
    ASSERT_NE(launching, nullptr);
    ASSERT_TRUE(waitUntil([&] { return launching->waitLabel()->isVisible(); }));
    EXPECT_EQ(launching->waitLabel()->text(), AuthStore::keyringUnlockWaitMessage);
    EXPECT_EQ(launching->waitLabel()->accessibleName(), AuthStore::keyringUnlockWaitMessage);
    EXPECT_EQ(launching->label()->text(), LaunchingView::text);
    EXPECT_GT(launching->waitLabel()->y(), launching->label()->geometry().bottom());
    EXPECT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::launching);

    // The window answers while the user has the prompt in front of them.
    spin(1500);
    ASSERT_TRUE(meter.promptShown());
    meter.stop();
    EXPECT_LT(meter.longestPauseMs(), 100);
    EXPECT_TRUE(saveScreenRegion(gate->frameGeometry().united(desktop.geometry(meter.prompts().first())),
                                 QStringLiteral("keyring-unlock-prompt"), ColorScheme::light));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        gate->setColorScheme(scheme);
        EXPECT_TRUE(saveScreenshot(*gate, QStringLiteral("launching-keyring-wait"), scheme));
    }

    // Meanwhile a read that waits on its own thread does not stack a second prompt on this one
    // (nor wait for it): it is told at once that the keyring is locked. One that reads in the
    // background waits for this prompt's answer.
    const QString keyAccount = QStringLiteral("zumvel.u.%1.provider.openai.api_key").arg(kUser);
    QElapsedTimer blocking;
    blocking.start();
    const SecretStore::ReadResult meanwhile = keyringStore.read(keyAccount);
    EXPECT_LT(blocking.elapsed(), 5000);
    ASSERT_FALSE(meanwhile.hasValue());
    EXPECT_EQ(meanwhile.error().kind, SecretStore::Error::Kind::locked);
    QFuture<SecretStore::ReadResult> joining = keyringStore.readInBackground(keyAccount);
    spin(300);
    EXPECT_EQ(meter.prompts().size(), 1);
    EXPECT_FALSE(joining.isFinished());

    // The password typed: the restore goes on with the stored session, no new sign-in.
    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return auth().phase().kind() == AuthStore::Phase::Kind::signedIn; }, 30000))
        << qPrintable(auth().errorMessage().value_or(QStringLiteral("no error")));
    EXPECT_EQ(auth().phase().user()->userid, kUser);
    EXPECT_FALSE(auth().isBusy());
    EXPECT_EQ(auth().busyMessage(), AuthStore::defaultBusyMessage);
    EXPECT_EQ(auth().errorMessage(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return gate->screen() == AuthGateView::Screen::main; }));
    EXPECT_TRUE(backend.requests().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return joining.isFinished(); }));
    ASSERT_TRUE(joining.result().hasValue());
    EXPECT_EQ(joining.result().value(), std::optional<QString>(kKey));

    // The stored provider is usable: its key came from the keyring, and a question goes out with it.
    EXPECT_FALSE(config->isAPIKeyUnreadable(QStringLiteral("openai")));
    EXPECT_EQ(config->secretStoreError(), QString());
    ASSERT_TRUE(config->selectedModelConfig().has_value());
    EXPECT_EQ(config->selectedModelConfig()->api_key, kKey);
    sendAndWait(*state, QStringLiteral("你好"));
    expectSentWithTheKey();
}

TEST_F(KeyringUnlockTest, ASendWhoseKeyIsBehindTheLockedKeyringGoesOutOnceTheUnlockAnswers) {
    ASSERT_TRUE(keyring->lockLogin());
    {
        // The keyring's service was not there when the configuration loaded (it started later).
        AbsentSecretService absent;
        useKeyringConfiguration(true);
    }
    ASSERT_TRUE(config->isAPIKeyUnreadable(QStringLiteral("openai")));

    PromptStallMeter meter(desktop);
    state->setQuestionInput(QStringLiteral("你好"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    spin(1500);
    ASSERT_TRUE(meter.promptShown());
    meter.stop();
    EXPECT_LT(meter.longestPauseMs(), 100);
    // Nothing went out yet, and a second tap while the prompt waits does not ask again.
    EXPECT_TRUE(state->pendingReplyIDs().isEmpty());
    EXPECT_EQ(state->questionInput(), QStringLiteral("你好"));
    state->sendTapped();
    spin(200);
    EXPECT_EQ(meter.prompts().size(), 1);

    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return !provider.requests().isEmpty(); }, 30000))
        << qPrintable(state->composerTransientBannerText().value_or(QStringLiteral("no banner")));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    expectSentWithTheKey();
    EXPECT_EQ(state->questionInput(), QString());
    EXPECT_FALSE(config->isAPIKeyUnreadable(QStringLiteral("openai")));
}

}  // namespace
