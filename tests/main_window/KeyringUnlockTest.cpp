// A login keyring that is locked when the application needs a secret from it: the desktop's
// unlock prompt comes up, the application's event loop keeps running while the user answers it,
// and what waited (the restore of the sign-in at start, a sign-in keeping its tokens, a send
// needing its API key, a saved key, an OpenClaw connect, a sign-out) goes on with the secret once
// the password is typed. A prompt turned down is asked again by the next action, and one answered
// after its time limit still counts; what it kept from the keyring (a saved key, a sign-in's
// tokens, a sign-out's removal) waits, said so where it belongs, until the keyring opens. A real
// gnome-keyring on a private bus, its real prompt on the test display, the password typed through
// XTest.
#include "AbsentSecretService.h"
#include "AccountFixture.h"
#include "MainWindowTestSupport.h"
#include "PrivateKeyring.h"
#include "ScriptedGatewayServer.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "config/LocalizationManager.h"
#include "main_window/AuthGateView.h"
#include "main_window/LaunchingView.h"
#include "main_window/ZumvelLoginView.h"
#include "openclaw/OpenClawClient.h"
#include "openclaw/OpenClawDeviceAuthStore.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "settings/model/ColorSchemeAware.h"
#include "settings/model/MainDetailBackground.h"
#include "settings/model/ModelProviderCard.h"
#include "settings/model/StatusBadge.h"
#include "settings/system/SystemSettingsPanes.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <X11/Xlib.h>

#include <functional>
#include <optional>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using namespace MainWindowTest;

namespace {

const QByteArray kPassword = "keyringpassword";
// The interface languages with their codes in screenshot names.
const struct {
    AppLanguage language;
    const char* code;
} kLanguages[] = {{AppLanguage::zhHans, "zh-Hans"}, {AppLanguage::en, "en"}, {AppLanguage::ja, "ja"}};
const QString kKey = QStringLiteral("sk-keyring-key");

// The prompt's window may go between listing it and asking about it; Xlib's default handler
// would end the test for that.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// The longest pause of this thread's event loop that ended while the keyring's unlock prompt
// was on the screen: a timer due every 5 ms, and the time between its runs.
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
        m_timer.start(5);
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
        provider.setScript({.reasoning = {}, .text = {QStringLiteral("你好！")}});
    }

    void TearDown() override {
        gate.reset();
        AccountFixture::TearDown();
        config.reset();  // it reads the keyring store below, which goes first
    }

    // The configuration over the keyring, for no user yet (as at a start) or for the fixture's.
    void useKeyringConfiguration(bool forUser, SecretStore* secrets = nullptr) {
        state.reset();
        config = std::make_unique<AppConfigStore>(
            *settings, secrets ? *secrets : keyringStore,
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

    // Presses the prompt's Cancel (its Escape key) once it has the keyboard.
    void cancelPrompt(PromptStallMeter& meter) {
        ASSERT_FALSE(meter.prompts().isEmpty());
        const quint64 prompt = meter.prompts().first();
        ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == prompt && desktop.focusWindow() != 0; }, 10000));
        input.key(QStringLiteral("Escape"));
    }

    // The prompt came up, and the window answered while it was up.
    void expectAnsweringWhilePrompted(PromptStallMeter& meter) {
        ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
        spin(1000);
        ASSERT_TRUE(meter.promptShown());
        EXPECT_TRUE(meter.promptSeen());
        std::printf("[ stall ] %s: longest event-loop pause with the prompt up: %lld ms\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                    static_cast<long long>(meter.longestPauseMs()));
        EXPECT_LT(meter.longestPauseMs(), TestSupport::heldLoopMs);
    }

    // What the store holds now, read in the background (after every call handed over before).
    SecretStore::ReadResult storedNow(SecretStore& secrets, const QString& account) {
        QFuture<SecretStore::ReadResult> read = secrets.readInBackground(account);
        EXPECT_TRUE(waitUntil([&] { return read.isFinished(); }, 30000));
        return read.isFinished() ? read.result() : SecretStore::ReadResult(unexpected(SecretStore::Error{}));
    }

    void makeGate() {
        gate = std::make_unique<AuthGateView>(AuthGateView::Services{auth(),
                                                                     [](AuthGateView* parent, ColorScheme) {
                                                                         auto* view = new QWidget(parent);
                                                                         view->setObjectName(
                                                                             QStringLiteral("testMainView"));
                                                                         return view;
                                                                     },
                                                                     [](const QUrl&) {}, [](QWidget*) {}});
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
    // The prompt's time limit that the tests of the window's callers give it: the longest a
    // caller that waits on the GUI thread would hold it.
    LibsecretSecretStore callerStore{3000, 20000};
    // One that a test leaves unanswered past its limit.
    LibsecretSecretStore shortLimitStore{3000, 4000};
    // The store of a start after a quit, keeping what waits in the settings as the application's does.
    std::unique_ptr<LibsecretSecretStore> nextStartStore;

    // The application quits (its store `before` goes) and starts again over `nextStartStore`, with
    // the login gate shown.
    void startAgain(std::unique_ptr<LibsecretSecretStore> before) {
        // The quit waits for what was handed to the store.
        ASSERT_TRUE(waitUntil([&] { return before->unfinishedJobs() == 0; }, 30000));
        authStore.reset();
        nextStartStore = std::make_unique<LibsecretSecretStore>(3000, 20000, settings.get());
        useKeyringConfiguration(false, nextStartStore.get());
        before.reset();
        authSecrets = nextStartStore.get();
        makeGate();
        ASSERT_TRUE(showWindow(*gate, {980, 640}));
    }

    // The login card's keyring notice says the text of `key` in each interface language, pictured
    // in both schemes.
    void expectLoginNotice(ZumvelLoginView& login, const char* key, const QString& shot) {
        LocalizationManager& texts = LocalizationManager::shared();
        const AppLanguage languageBefore = texts.language();
        for (const auto& language : kLanguages) {
            texts.setLanguage(language.language);
            EXPECT_TRUE(waitUntil([&] { return login.keyringNoticeLabel()->isVisible(); }));
            EXPECT_EQ(login.keyringNoticeLabel()->text(), texts.localized(QLatin1String(key)));
            // Every line of it shows.
            QLabel* notice = login.keyringNoticeLabel();
            EXPECT_TRUE(waitUntil([&] { return notice->height() >= notice->heightForWidth(notice->width()); }))
                << language.code << ": " << notice->height() << " < " << notice->heightForWidth(notice->width());
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                gate->setColorScheme(scheme);
                spin(100);
                EXPECT_TRUE(saveScreenshot(*gate, shot + u'-' + QLatin1String(language.code), scheme));
            }
        }
        texts.setLanguage(languageBefore);
        gate->setColorScheme(ColorScheme::light);
    }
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
    makeGate();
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
    EXPECT_LT(meter.longestPauseMs(), TestSupport::heldLoopMs);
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

    // The stored provider is usable: its key came from the keyring (read behind the tokens), and a
    // question goes out with it.
    EXPECT_TRUE(waitUntil([&] { return !config->isAPIKeyUnreadable(QStringLiteral("openai")); }));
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
        ASSERT_TRUE(waitUntil([&] { return config->secretStoreError() == AppConfigStore::keyringUnavailableText; }));
    }
    ASSERT_TRUE(config->isAPIKeyUnreadable(QStringLiteral("openai")));

    PromptStallMeter meter(desktop);
    state->setQuestionInput(QStringLiteral("你好"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    spin(1500);
    ASSERT_TRUE(meter.promptShown());
    meter.stop();
    EXPECT_LT(meter.longestPauseMs(), TestSupport::heldLoopMs);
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

TEST_F(KeyringUnlockTest, ASignInWithTheKeyringLockedGoesOnAndKeepsItsTokensOnceUnlocked) {
    useKeyringConfiguration(false, &callerStore);
    authSecrets = &callerStore;
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    auth().signInWithGoogle();
    expectAnsweringWhilePrompted(meter);
    EXPECT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);

    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return !meter.promptShown(); }, 30000));
    meter.stop();
    const SecretStore::ReadResult access = storedNow(callerStore, AuthStore::accessTokenKey);
    ASSERT_TRUE(access.hasValue());
    EXPECT_TRUE(access.value().has_value());
    const SecretStore::ReadResult refresh = storedNow(callerStore, AuthStore::refreshTokenKey);
    ASSERT_TRUE(refresh.hasValue());
    EXPECT_TRUE(refresh.value().has_value());
    EXPECT_EQ(auth().errorMessage(), std::nullopt);
    // The user's keys, read behind the tokens, came with the same answer.
    EXPECT_EQ(config->secretStoreError(), QString());
}

TEST_F(KeyringUnlockTest, LoadingTheUsersConfigurationWithTheKeyringLockedReadsTheKeysOnceUnlocked) {
    ASSERT_TRUE(keyring->lockLogin());
    PromptStallMeter meter(desktop);
    useKeyringConfiguration(true, &callerStore);
    // Until the keyring answers, the configured provider keeps its target.
    EXPECT_TRUE(config->isProviderConfigured(QStringLiteral("openai")));
    expectAnsweringWhilePrompted(meter);

    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return config->providerAPIKeys().value(QStringLiteral("openai")) == kKey; }, 30000));
    meter.stop();
    EXPECT_FALSE(config->isAPIKeyUnreadable(QStringLiteral("openai")));
    EXPECT_EQ(config->secretStoreError(), QString());
    sendAndWait(*state, QStringLiteral("你好"));
    expectSentWithTheKey();
}

TEST_F(KeyringUnlockTest, SavingAProviderKeyWithTheKeyringLockedAsksAgainAfterACancel) {
    useKeyringConfiguration(true, &callerStore);
    ASSERT_TRUE(waitUntil([&] { return config->providerAPIKeys().value(QStringLiteral("openai")) == kKey; }));
    const QString account = config->apiKeyAccount(QStringLiteral("openai"));
    const ProviderRuntimeConfig openai = config->runtimeConfig(*config->provider(QStringLiteral("openai")));
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-first"), openai);
    expectAnsweringWhilePrompted(meter);
    EXPECT_EQ(config->providerAPIKeys().value(QStringLiteral("openai")), QStringLiteral("sk-first"));

    // Turned down: the page says the keyring is locked, and the next save asks again.
    cancelPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return config->secretStoreError() == AppConfigStore::keyringLockedText; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !meter.promptShown(); }));
    config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-second"), openai);
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "the second save did not ask";
    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return config->secretStoreError().isEmpty(); }, 30000));
    meter.stop();
    const SecretStore::ReadResult stored = storedNow(callerStore, account);
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored.value(), std::optional<QString>(QStringLiteral("sk-second")));
}

TEST_F(KeyringUnlockTest, AnOpenClawConnectWithTheKeyringLockedGoesOutOnceUnlocked) {
    ScriptedGatewayServer gateway;
    ASSERT_TRUE(gateway.listen());
    gateway.setHandler([&](const QJsonObject& frame) {
        if (frame.value("method") == "connect")
            gateway.sendFrame(ScriptedGatewayServer::helloOk(frame, QStringLiteral("dev-token")));
    });
    OpenClawClient::Options options;
    options.connectTimeoutMs = 60000;
    options.homeDirectory = dir.filePath(QStringLiteral("home"));
    options.secrets = &callerStore;
    options.settings = settings.get();
    OpenClawClient client(options);
    ASSERT_TRUE(client.setActiveGateway(gateway.address(), std::nullopt, std::nullopt));
    const auto identity = OpenClawDeviceAuthStore(callerStore).loadOrCreateDeviceIdentity();
    ASSERT_TRUE(identity.hasValue());
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    client.connect();
    expectAnsweringWhilePrompted(meter);
    EXPECT_TRUE(gateway.framesWithMethod("connect").isEmpty());

    answerPrompt(meter);
    ASSERT_TRUE(waitUntil(
        [&] { return client.connectionState().kind == OpenClawClient::ConnectionState::Kind::connected; }, 30000))
        << qPrintable(client.connectionState().message);
    meter.stop();
    const QJsonObject device =
        gateway.framesWithMethod("connect").last().value("params").toObject().value("device").toObject();
    EXPECT_EQ(device.value("id").toString(), identity.value().deviceID);
    const SecretStore::ReadResult token = storedNow(
        callerStore, OpenClawDeviceAuthStore::deviceTokenKey(QStringLiteral("127.0.0.1"), identity.value().deviceID));
    ASSERT_TRUE(token.hasValue());
    EXPECT_EQ(token.value(), std::optional<QString>(QStringLiteral("dev-token")));
}

TEST_F(KeyringUnlockTest, ASignOutWithTheKeyringLockedSendsTheRefreshTokenOnceUnlocked) {
    useKeyringConfiguration(false, &callerStore);
    authSecrets = &callerStore;
    storeSession(kUser, 3600, true, QStringLiteral("stored-refresh"));
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    ASSERT_TRUE(waitUntil([&] { return config->providerAPIKeys().value(QStringLiteral("openai")) == kKey; }));
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    auth().logout();
    expectAnsweringWhilePrompted(meter);
    EXPECT_TRUE(backend.requests(QStringLiteral("api/auth/logout")).isEmpty());

    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return auth().phase().kind() == AuthStore::Phase::Kind::signedOut; }, 30000));
    meter.stop();
    ASSERT_EQ(backend.requests(QStringLiteral("api/auth/logout")).size(), 1);
    EXPECT_EQ(backend.requests(QStringLiteral("api/auth/logout")).last().json.value("refresh_token").toString(),
              QStringLiteral("stored-refresh"));
    for (const QString& key : {AuthStore::accessTokenKey, AuthStore::refreshTokenKey}) {
        const SecretStore::ReadResult stored = storedNow(callerStore, key);
        ASSERT_TRUE(stored.hasValue());
        EXPECT_EQ(stored.value(), std::nullopt) << qPrintable(key);
    }
}

TEST_F(KeyringUnlockTest, APromptAnsweredAfterItsLimitClearsTheLockedTextAndTheRestoreGoesOn) {
    useKeyringConfiguration(false, &shortLimitStore);
    authSecrets = &shortLimitStore;
    storeSession(kUser, 3600, true, std::nullopt);
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    makeGate();
    ASSERT_TRUE(showWindow(*gate, {980, 640}));
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    // Left past its limit: the login card says the keyring is locked, and the prompt stays up.
    ASSERT_TRUE(waitUntil([&] { return auth().errorMessage() == AuthStore::keyringLockedRestoreMessage; }, 30000));
    auto* login = qobject_cast<ZumvelLoginView*>(gate->currentScreen());
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(waitUntil([&] { return login->errorLabel()->isVisible(); }));
    ASSERT_TRUE(meter.promptShown());

    // Answered late: the text goes, and the stored session signs in.
    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return auth().phase().kind() == AuthStore::Phase::Kind::signedIn; }, 30000))
        << qPrintable(auth().errorMessage().value_or(QStringLiteral("no error")));
    meter.stop();
    EXPECT_EQ(auth().phase().user()->userid, kUser);
    EXPECT_EQ(auth().errorMessage(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return gate->screen() == AuthGateView::Screen::main; }));
    EXPECT_TRUE(waitUntil([&] { return config->providerAPIKeys().value(QStringLiteral("openai")) == kKey; }));
}

// What the keyring did not take while its prompt was turned down: the owner says it waits, no
// second prompt comes for it, and the next unlock (another action's prompt, answered) does it, so
// that a restart finds it. Each case: the keyring open for `arrange`, locked for `act`, whose
// prompt is cancelled.
class KeyringPendingTest;

struct Held {
    QString account;
    std::optional<QString> value;  // none: nothing stored
    bool prefixOnly = false;       // the stored value starts with `value` (a token the backend made up)
};

struct PendingCase {
    const char* name;
    std::function<void(KeyringPendingTest&)> arrange;
    std::function<void(KeyringPendingTest&)> act;
    // Once the prompt was cancelled: true when the owner says what waits (checked again and again).
    std::function<bool(KeyringPendingTest&)> saysPending;
    // After the later unlock: true when the owner no longer says so.
    std::function<bool(KeyringPendingTest&)> settled;
    // What the keyring holds then, read as a restart would.
    QList<Held> expected;
};

// Its name in the test's listing.
void PrintTo(const PendingCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class KeyringPendingTest : public KeyringUnlockTest, public ::testing::WithParamInterface<PendingCase> {
public:
    using KeyringUnlockTest::auth;
    using KeyringUnlockTest::authSecrets;
    using KeyringUnlockTest::backend;
    using KeyringUnlockTest::callerStore;
    using KeyringUnlockTest::config;
    using KeyringUnlockTest::keyring;
    using KeyringUnlockTest::kUser;
    using KeyringUnlockTest::storedNow;
    using KeyringUnlockTest::storeSession;
    using KeyringUnlockTest::useKeyringConfiguration;
    using KeyringUnlockTest::waitSettled;

    // The Account pane as the settings window shows it, built when first asked for.
    SystemSettingsAccountPane& pane() {
        if (!m_pane)
            m_pane = std::make_unique<SystemSettingsAccountPane>(auth(), LocalizationManager::shared());
        return *m_pane;
    }
    static QString text(const char* key) { return LocalizationManager::shared().localized(QLatin1String(key)); }
    // Writes handed over one after another (the later ones queued behind the first one's prompt).
    QList<QFuture<Expected<void, SecretStore::Error>>> queuedWrites;
    // The case: the keyring open for `arrange`, locked for `act`, whose prompt is cancelled; then
    // unlocked by a prompt of the application's own (another action's) or of another program.
    void refuseThenUnlock(bool byAnotherProgram);

protected:
    void TearDown() override {
        m_pane.reset();
        KeyringUnlockTest::TearDown();
    }

private:
    std::unique_ptr<SystemSettingsAccountPane> m_pane;
};

const QString kProbe = QStringLiteral("zumvel.test.unlock-probe");
const QString kOpenAI = QStringLiteral("openai");

const PendingCase kPendingCases[] = {
    {"ProviderKey",
     [](KeyringPendingTest& t) {
         t.useKeyringConfiguration(true, &t.callerStore);
         ASSERT_TRUE(waitUntil([&] { return t.config->providerAPIKeys().value(kOpenAI) == kKey; }));
     },
     [](KeyringPendingTest& t) {
         t.config->saveProviderConfig(kOpenAI, QStringLiteral("sk-new"),
                                      t.config->runtimeConfig(*t.config->provider(kOpenAI)));
     },
     [](KeyringPendingTest& t) {
         // The card says the key waits; the sheet says the keyring is locked. This run uses the new key.
         return t.config->isAPIKeyPending(kOpenAI) &&
                t.config->secretStoreError() == AppConfigStore::keyringLockedText &&
                t.config->providerAPIKeys().value(kOpenAI) == QStringLiteral("sk-new");
     },
     [](KeyringPendingTest& t) {
         return !t.config->isAPIKeyPending(kOpenAI) && t.config->secretStoreError().isEmpty();
     },
     {{QStringLiteral("zumvel.u.%1.provider.openai.api_key").arg(KeyringPendingTest::kUser),
       QStringLiteral("sk-new")}}},
    {"SignIn",
     [](KeyringPendingTest& t) {
         t.useKeyringConfiguration(false, &t.callerStore);
         t.authSecrets = &t.callerStore;
     },
     [](KeyringPendingTest& t) { t.auth().signInWithGoogle(); },
     [](KeyringPendingTest& t) {
         // Signed in for this run; the Account pane says the sign-in is not in the keyring yet.
         QLabel* notice = t.pane().sessionNoticeLabel();
         return t.auth().phase().kind() == AuthStore::Phase::Kind::signedIn &&
                t.auth().pendingTokens() == AuthStore::PendingTokens::save && notice &&
                notice->text() == KeyringPendingTest::text("account.sessionPending");
     },
     [](KeyringPendingTest& t) {
         return t.auth().pendingTokens() == AuthStore::PendingTokens::none && !t.pane().sessionNoticeLabel() &&
                t.auth().errorMessage() == std::nullopt;
     },
     {{AuthStore::accessTokenKey, QStringLiteral("access-"), true},
      {AuthStore::refreshTokenKey, QStringLiteral("refresh-"), true}}},
    {"SignOut",
     [](KeyringPendingTest& t) {
         t.useKeyringConfiguration(false, &t.callerStore);
         t.authSecrets = &t.callerStore;
         t.storeSession(KeyringPendingTest::kUser, 3600, true, QStringLiteral("stored-refresh"));
         t.auth().bootstrapIfNeeded();
         ASSERT_TRUE(t.waitSettled());
         ASSERT_EQ(t.auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
         // What the restore and the user's configuration read is read before the keyring locks.
         ASSERT_TRUE(t.storedNow(t.callerStore, AuthStore::refreshTokenKey).hasValue());
     },
     [](KeyringPendingTest& t) { t.auth().logout(); },
     [](KeyringPendingTest& t) {
         // Signed out at once, the logout sent with the refresh token, and the Account pane says the
         // tokens are still in the keyring.
         const auto logouts = t.backend.requests(QStringLiteral("api/auth/logout"));
         QLabel* notice = t.pane().removalNoticeLabel();
         return t.auth().phase().kind() == AuthStore::Phase::Kind::signedOut && logouts.size() == 1 &&
                logouts.last().json.value("refresh_token").toString() == QStringLiteral("stored-refresh") &&
                t.auth().pendingTokens() == AuthStore::PendingTokens::removal && notice &&
                notice->text() == KeyringPendingTest::text("account.signOutPending");
     },
     [](KeyringPendingTest& t) {
         return t.auth().pendingTokens() == AuthStore::PendingTokens::none && !t.pane().removalNoticeLabel();
     },
     {{AuthStore::accessTokenKey, std::nullopt}, {AuthStore::refreshTokenKey, std::nullopt}}},
    {"QueuedBehindTheDeclinedPrompt",
     [](KeyringPendingTest&) {},
     [](KeyringPendingTest& t) {
         for (int i = 0; i < 3; ++i) {
             t.queuedWrites.append(
                 t.callerStore.inBackground<Expected<void, SecretStore::Error>>([i](SecretStore& store) {
                     return store.write(QStringLiteral("zumvel.test.queued.%1").arg(i),
                                        QStringLiteral("value-%1").arg(i));
                 }));
         }
     },
     [](KeyringPendingTest& t) {
         // The prompt answered all three: each is told the keyring is locked, none asks again.
         for (const auto& write : t.queuedWrites) {
             if (!write.isFinished() || write.result().hasValue() ||
                 write.result().error().kind != SecretStore::Error::Kind::locked)
                 return false;
         }
         return t.callerStore.pendingAccounts().size() == 3;
     },
     [](KeyringPendingTest& t) { return t.callerStore.pendingAccounts().isEmpty(); },
     {{QStringLiteral("zumvel.test.queued.0"), QStringLiteral("value-0")},
      {QStringLiteral("zumvel.test.queued.1"), QStringLiteral("value-1")},
      {QStringLiteral("zumvel.test.queued.2"), QStringLiteral("value-2")}}},
};

void KeyringPendingTest::refuseThenUnlock(bool byAnotherProgram) {
    const PendingCase& testCase = GetParam();
    // An item of the locked keyring that another action reads later, bringing up its prompt.
    ASSERT_TRUE(keyringStore.write(kProbe, QStringLiteral("probe")));
    testCase.arrange(*this);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(keyring->lockLogin());

    PromptStallMeter meter(desktop);
    testCase.act(*this);
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    cancelPrompt(meter);
    // Said where it belongs, with no second prompt for it (a waiting removal or write asks nothing).
    ASSERT_TRUE(waitUntil([&] { return testCase.saysPending(*this); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !meter.promptShown(); }, 10000));
    spin(500);
    EXPECT_FALSE(meter.promptShown()) << "a second prompt came up for what the first one was turned down for";
    EXPECT_TRUE(testCase.saysPending(*this));

    if (byAnotherProgram) {
        // Another program's prompt, answered, opens the keyring: what waited is done, though the
        // application itself does not touch the keyring again.
        keyring->startAnotherProgramsRead(SecretStore::serviceName(), kProbe);
        ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "the other program did not ask";
        answerPrompt(meter);
        ASSERT_TRUE(waitUntil([&] { return keyring->anotherProgramsOutput().has_value(); }, 30000));
    } else {
        // Another action's prompt, answered, opens the keyring: what waited is done.
        QFuture<SecretStore::ReadResult> probe = callerStore.readInBackground(kProbe);
        ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "the later read did not ask";
        answerPrompt(meter);
        ASSERT_TRUE(waitUntil([&] { return probe.isFinished(); }, 30000));
        ASSERT_TRUE(probe.result().hasValue());
    }
    ASSERT_TRUE(waitUntil([&] { return testCase.settled(*this); }, 30000))
        << "what waited was not done once the keyring opened";
    meter.stop();

    // A restart's store finds what the owner last set.
    LibsecretSecretStore restarted{3000, 20000};
    for (const Held& held : testCase.expected) {
        const SecretStore::ReadResult stored = restarted.read(held.account);
        ASSERT_TRUE(stored.hasValue()) << qPrintable(held.account);
        if (held.prefixOnly) {
            ASSERT_TRUE(stored.value().has_value()) << qPrintable(held.account);
            EXPECT_TRUE(stored.value()->startsWith(*held.value)) << qPrintable(held.account);
        } else {
            EXPECT_EQ(stored.value(), held.value) << qPrintable(held.account);
        }
    }
}

TEST_P(KeyringPendingTest, WhatTheKeyringRefusedAtACancelledPromptWaitsAndIsDoneAtTheNextUnlock) {
    refuseThenUnlock(false);
}

TEST_P(KeyringPendingTest, WhatTheKeyringRefusedIsDoneAsSoonAsAnotherProgramUnlocksIt) {
    refuseThenUnlock(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyringPendingTest, ::testing::ValuesIn(kPendingCases),
                         [](const ::testing::TestParamInfo<PendingCase>& info) { return info.param.name; });

// A sign-out that found the keyring locked, its prompt cancelled, and the application quit before
// the keyring opened: the next start still owes the removal (the tokens are not taken for a
// session), says so on the login card, and removes them as soon as another program unlocks it.
TEST_F(KeyringUnlockTest, ASignOutOwedSurvivesARestartIsToldOnTheLoginCardAndIsDoneWhenAnotherProgramUnlocks) {
    auto first = std::make_unique<LibsecretSecretStore>(3000, 20000, settings.get());
    useKeyringConfiguration(false, first.get());
    authSecrets = first.get();
    storeSession(kUser, 3600, true, QStringLiteral("stored-refresh"));
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    ASSERT_TRUE(storedNow(*first, AuthStore::refreshTokenKey).hasValue());
    ASSERT_TRUE(keyring->lockLogin());
    PromptStallMeter meter(desktop);
    auth().logout();
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    cancelPrompt(meter);
    ASSERT_TRUE(waitUntil(
        [&] {
            return auth().phase().kind() == AuthStore::Phase::Kind::signedOut &&
                   auth().pendingTokens() == AuthStore::PendingTokens::removal;
        },
        30000));

    // The application quits with the keyring still locked, and starts again.
    startAgain(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ZumvelLoginView*>(gate->currentScreen()) != nullptr; }, 30000));
    auto* login = qobject_cast<ZumvelLoginView*>(gate->currentScreen());
    EXPECT_EQ(auth().pendingTokens(), AuthStore::PendingTokens::removal);
    EXPECT_FALSE(meter.promptShown()) << "the start asked for the keyring for tokens it owes a removal";
    expectLoginNotice(*login, "account.signOutPending", QStringLiteral("login-sign-out-owed"));

    keyring->startAnotherProgramsRead(SecretStore::serviceName(),
                                      QStringLiteral("zumvel.u.%1.provider.openai.api_key").arg(kUser));
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "the other program did not ask";
    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return auth().pendingTokens() == AuthStore::PendingTokens::none; }, 30000))
        << "the removal owed was not done when another program unlocked the keyring";
    meter.stop();
    EXPECT_FALSE(login->keyringNoticeLabel()->isVisible());
    for (const QString& key : {AuthStore::accessTokenKey, AuthStore::refreshTokenKey}) {
        const SecretStore::ReadResult stored = LibsecretSecretStore().read(key);
        ASSERT_TRUE(stored.hasValue());
        EXPECT_EQ(stored.value(), std::nullopt) << qPrintable(key);
    }
}

// A sign-in whose tokens the locked keyring never took (prompt cancelled) before the application
// quit: the next start does not restore a session from whatever tokens the keyring holds, tells
// on the login card why the user is signed out, and stops telling it at the next sign-in.
TEST_F(KeyringUnlockTest, ASignInLeftUnstoredAtTheQuitIsToldOnTheLoginCardAtTheNextStart) {
    auto first = std::make_unique<LibsecretSecretStore>(3000, 20000, settings.get());
    useKeyringConfiguration(false, first.get());
    authSecrets = first.get();
    ASSERT_TRUE(keyring->lockLogin());
    PromptStallMeter meter(desktop);
    auth().signInWithGoogle();
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    cancelPrompt(meter);
    ASSERT_TRUE(waitUntil(
        [&] {
            return auth().phase().kind() == AuthStore::Phase::Kind::signedIn &&
                   auth().pendingTokens() == AuthStore::PendingTokens::save;
        },
        30000));

    // The application quits with the keyring still locked, and starts again.
    startAgain(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ZumvelLoginView*>(gate->currentScreen()) != nullptr; }, 30000));
    auto* login = qobject_cast<ZumvelLoginView*>(gate->currentScreen());
    EXPECT_TRUE(auth().earlierSignInLost());
    EXPECT_TRUE(backend.requests(QStringLiteral("api/auth/refresh")).isEmpty());
    expectLoginNotice(*login, "account.signInNotKept", QStringLiteral("login-sign-in-not-kept"));

    // Signed in again, the keyring unlocked at its prompt: nothing is told any more, and the tokens
    // are kept.
    auth().signInWithGoogle();
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    answerPrompt(meter);
    ASSERT_TRUE(waitUntil(
        [&] {
            return auth().phase().kind() == AuthStore::Phase::Kind::signedIn &&
                   auth().pendingTokens() == AuthStore::PendingTokens::none;
        },
        30000));
    meter.stop();
    EXPECT_FALSE(auth().earlierSignInLost());
    const SecretStore::ReadResult kept = storedNow(*nextStartStore, AuthStore::refreshTokenKey);
    ASSERT_TRUE(kept.hasValue());
    EXPECT_TRUE(kept.value().has_value());
}

// A key saved with the keyring locked, its prompt cancelled, and the application quit before the
// keyring opened: the next start uses the key the keyring still holds and its card says the key
// saved last was not stored, until the key is saved again.
TEST_F(KeyringUnlockTest, AKeyLeftWaitingAtTheQuitIsToldOnItsCardAtTheNextStart) {
    const QString account = QStringLiteral("zumvel.u.%1.provider.openai.api_key").arg(kUser);
    auto first = std::make_unique<LibsecretSecretStore>(3000, 20000, settings.get());
    useKeyringConfiguration(true, first.get());
    ASSERT_TRUE(waitUntil([&] { return config->providerAPIKeys().value(QStringLiteral("openai")) == kKey; }));
    ASSERT_TRUE(keyring->lockLogin());
    PromptStallMeter meter(desktop);
    config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-new"),
                               config->runtimeConfig(*config->provider(QStringLiteral("openai"))));
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "no unlock prompt appeared";
    cancelPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return config->isAPIKeyPending(QStringLiteral("openai")); }, 30000));

    // The application quits; the keyring is opened before the next start, which reads the key.
    ASSERT_TRUE(waitUntil([&] { return first->unfinishedJobs() == 0; }, 30000));
    nextStartStore = std::make_unique<LibsecretSecretStore>(3000, 20000, settings.get());
    state.reset();
    config.reset();
    first.reset();
    keyring->startAnotherProgramsRead(SecretStore::serviceName(), account);
    ASSERT_TRUE(waitUntil([&] { return meter.promptShown(); }, 45000)) << "the other program did not ask";
    answerPrompt(meter);
    ASSERT_TRUE(waitUntil([&] { return keyring->anotherProgramsOutput().has_value(); }, 30000));
    meter.stop();
    useKeyringConfiguration(true, nextStartStore.get());
    ASSERT_TRUE(waitUntil([&] { return config->providerAPIKeys().value(QStringLiteral("openai")) == kKey; }));
    EXPECT_TRUE(config->isAPIKeyUnstored(QStringLiteral("openai")));
    EXPECT_FALSE(config->isAPIKeyPending(QStringLiteral("openai")));

    const auto provider = *config->provider(QStringLiteral("openai"));
    const auto inputs = [&] {
        return ModelProviderCard::Inputs{provider, true, config->isProviderConfigured(provider.id),
                                         config->isAPIKeyPending(provider.id), config->isAPIKeyUnstored(provider.id)};
    };
    LocalizationManager& texts = LocalizationManager::shared();
    const AppLanguage languageBefore = texts.language();
    // The card on the pane it sits on in the settings.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* cardOnPane = new ModelProviderCard(texts, {});
    ModelProviderCard& card = *cardOnPane;
    layout->addWidget(cardOnPane);
    MainDetailBackground pane(column);
    card.setInputs(inputs());
    pane.resize(400, card.sizeHint().height() + 40);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_TRUE(card.showsKeyUnstored());
    for (const auto& language : kLanguages) {
        texts.setLanguage(language.language);
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            ColorSchemeAware::apply(&pane, scheme);
            spin(50);
            const auto* badge = card.findChild<StatusBadge*>();
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->label(), texts.localized(QStringLiteral("model.card.keyUnstored"))) << language.code;
            EXPECT_TRUE(saveScreenshot(
                pane, QStringLiteral("provider-card-key-unstored-%1").arg(QLatin1String(language.code)), scheme));
        }
    }
    texts.setLanguage(languageBefore);

    // Saved again and taken: nothing is told any more.
    config->saveProviderConfig(provider.id, QStringLiteral("sk-again"), config->runtimeConfig(provider));
    ASSERT_TRUE(waitUntil([&] { return !config->isAPIKeyUnstored(provider.id); }, 30000));
    card.setInputs(inputs());
    EXPECT_FALSE(card.showsKeyUnstored());
    const SecretStore::ReadResult stored = storedNow(*nextStartStore, account);
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored.value(), std::optional<QString>(QStringLiteral("sk-again")));
}

}  // namespace
