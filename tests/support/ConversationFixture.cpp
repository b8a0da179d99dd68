/*
 * Builds everything a PanelState runs on and drives it the way the conversation tests need. The
 * backend runtime is made once per suite and kept in a static field; SetUp builds the other parts
 * in order: settings, store, configuration, OpenClaw client, operations, then the state.
 * PanelState takes references to these parts through its Services, so every helper that swaps the
 * client or reopens the store drops `state` first and makes a new one afterwards. The helpers send
 * questions, wait on the state's signals with deadlines, restart by reopening the database, and
 * check what was shown against what was stored.
 */
#include "ConversationFixture.h"
#include "SessionHistorySeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

namespace ConversationTest {

// The backend executable is looked for under the directory of the running test binary, so the
// tests expect the backend to be built next to them.
std::unique_ptr<BackendRuntime> makeBackendRuntime() {
    BackendRuntime::Options options;
    QProcessEnvironment environment;
    environment.insert(
        QStringLiteral("ZUMVEL_BACKEND_EXECUTABLE"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/backend/zumvel-backend/zumvel-backend"));
    options.environment = environment;
    options.candidatePorts = {0};  // the backend binds a port of the system's choosing
    return std::make_unique<BackendRuntime>(options);
}

// `trust` is marked trusted before the accessibility manager is built over it.
DesktopParts::DesktopParts() {
    trust.trusted = true;
    tracker = std::make_unique<FrontmostApplicationTracker>(
        windows, keystrokes, monitor,
        FrontmostApplicationTracker::Options{QCoreApplication::applicationPid(), QStringLiteral("zumvel"),
                                             std::chrono::milliseconds(20)});
    accessibility = std::make_unique<AccessibilityPermissionManager>(trust);
}

void soonAfterRepliesEnd(PanelState& state, QObject& context, std::function<void()> act) {
    // The flag is shared by every call of the handler, so act is scheduled once even if
    // pendingReplyIDsChanged fires again with no pending replies; later signals return early but
    // the connection stays.
    auto scheduled = std::make_shared<bool>(false);
    QObject::connect(&state, &PanelState::pendingReplyIDsChanged, &context, [&state, &context, scheduled, act] {
        if (!state.pendingReplyIDs().isEmpty() || *scheduled)
            return;
        *scheduled = true;
        QTimer::singleShot(10, Qt::PreciseTimer, &context, act);
    });
}

void followShownText(PanelState& state, QObject& context, QString& shown) {
    // `shown` is captured by reference, so it must outlive `context`. An empty or missing
    // streaming message leaves `shown` as it was, so it keeps the last text after the reply ends.
    // Example: a streamed "片段 片段\n" is stored as "片段 片段".
    QObject::connect(&state, &PanelState::activeStreamingAssistantMessageChanged, &context, [&state, &shown] {
        // A streamed text that ends its last line carries the line break that says so, which the
        // reply drops when it ends, as it drops every white space at its end: nothing of it is shown.
        if (const auto message = state.activeStreamingAssistantMessage(); message && !message->text.isEmpty())
            shown = message->text.endsWith(QLatin1Char('\n')) ? message->text.chopped(1) : message->text;
    });
}

}  // namespace ConversationTest

// One runtime serves every test of the suite; TearDownTestSuite releases it.
void ConversationFixture::SetUpTestSuite() {
    runtime = ConversationTest::makeBackendRuntime();
}

void ConversationFixture::TearDownTestSuite() {
    runtime.reset();
}

// `settings` must exist before the store and the configuration, which hold references to it. The
// fake provider's URL is saved as the "openai" provider with "o3" enabled, so that selecting
// kTarget ("openai::o3") has a model config; the assert fails SetUp early if it does not.
void ConversationFixture::SetUp() {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(provider.start());
    settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
    store = std::make_unique<ChatSessionStore>(dir.filePath(QStringLiteral("data")), *settings);
    store->switchUser(kUser);
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    config = std::make_unique<AppConfigStore>(
        *settings, secrets, AppConfigStore::Environment{home, dir.filePath(QStringLiteral("data")), {}});
    config->setCurrentUser(kUser);
    ProviderRuntimeConfig providerConfig;
    providerConfig.baseURL = provider.baseUrl();
    providerConfig.enabledModelIDs = {QStringLiteral("o3")};
    config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), providerConfig);
    config->selectModelTarget(kTarget);
    ASSERT_TRUE(config->selectedModelConfig().has_value());

    openClaw = makeOpenClawClient(home);
    operations = std::make_unique<OperationSettingsStore>(*settings, loginItem);
    state = makeState();
    // The new state loads the user's session asynchronously; tests start only after that load has
    // finished.
    ASSERT_TRUE(ConversationTest::waitUntil([&] { return !state->isLoadingSession(); }));
}

void ConversationFixture::TearDown() {
    // Pending saves are flushed while the store is still alive. The state is dropped before the
    // client is torn down because the state references the client.
    if (state)
        await(state->flushPendingSaves());
    state.reset();
    if (openClaw)
        openClaw->tearDownQuietly();
    tunnels.stopTunnel();
}

std::unique_ptr<PanelState> ConversationFixture::makeState(ActiveWindowSource*) {
    // Each service is passed by reference, so the fixture's parts must outlive the state.
    PanelState::Services services{*store,   *config, *openClaw,   *operations,        *settings,
                                  *runtime, tunnels, frontmost(), selectionMonitor(), *desktop.accessibility};
    auto made = std::make_unique<PanelState>(services);
    // Gives the event loop a short run via spin(20), so the new state has handled some startup
    // events before it is returned.
    ConversationTest::spin(20);
    return made;
}

std::unique_ptr<OpenClawClient> ConversationFixture::makeOpenClawClient(const QString& home) {
    OpenClawClient::Options options;
    // A 30 s connect timeout gives slow gateway starts time to finish.
    options.connectTimeoutMs = 30000;
    options.homeDirectory = home;
    options.secrets = &secrets;
    options.settings = settings.get();
    return std::make_unique<OpenClawClient>(options);
}

void ConversationFixture::useGateway(const OpenClawTestGateway& gateway, const std::optional<QString>& address) {
    // Drops the current state before the old client goes away; the new state below uses the new
    // client.
    replaceOpenClawClient(gateway.home);
    // When `address` is given (a relay in front of the gateway, say), it replaces the gateway's
    // own URL.
    ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, address.value_or(gateway.url), true));
    config->selectOpenClawAgent(OpenClawAgent::localID);
    ASSERT_EQ(config->selectedChatTargetID(), OpenClawAgent::localID);
    state = makeState();
}

QUuid ConversationFixture::startStreamingAgentRun(const QString& question) {
    state->startNewSession();
    state->setQuestionInput(question);
    state->sendTapped();
    const std::optional<QUuid> chat = state->activeSessionID();
    EXPECT_TRUE(chat.has_value());
    // Waits up to 60 s for a streamed "tick". If no session is active, the expectation fails and a
    // null QUuid is returned.
    EXPECT_TRUE(ConversationTest::waitUntil(
        [&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && streaming->text.contains(QStringLiteral("tick"));
        },
        60000))
        << "the agent's reply did not stream";
    return chat.value_or(QUuid());
}

QUuid ConversationFixture::startStreamingModelReply(QObject& context, QString& shown, int pieces) {
    // Streams "片段 " four hundred times, one every 100 ms, as the header describes.
    provider.setScript(FakeProvider::paced(0, 100, 400, QStringLiteral("片段 ")));
    ConversationTest::followShownText(*state, context, shown);
    state->setQuestionInput(QStringLiteral("讲个长故事"));
    state->sendTapped();
    const std::optional<QUuid> chat = state->activeSessionID();
    EXPECT_TRUE(chat.has_value());
    EXPECT_TRUE(ConversationTest::waitUntil([&] { return shown.count(QStringLiteral("片段")) >= pieces; }, 30000))
        << "the model's reply did not stream";
    return chat.value_or(QUuid());
}

void ConversationFixture::expectNoRunLeftAtGateway(const OpenClawTestGateway& gateway, const QUuid& chatSessionID) {
    // A run left going at the gateway holds the question for a minute; an aborted one not at all.
    constexpr int answerLimitMs = 30000;
    // The witness client is bound to the same chat session id, so its question goes into the
    // session a leftover run would occupy.
    auto witness = makeOpenClawClient(gateway.home);
    ASSERT_TRUE(witness->setActiveGateway(gateway.url, std::nullopt, std::nullopt));
    witness->setBoundChatSessionID(chatSessionID);
    const auto connected = await(witness->waitUntilConnected(answerLimitMs));
    ASSERT_TRUE(connected) << qPrintable(connected.error().description());
    std::optional<QString> answer;
    const auto sent = await(witness->send(
        QStringLiteral("is anyone still running here"), {}, {}, {},
        [&](const QString& text, const std::optional<QString>&) { answer = text; },
        [&](const QString& text) { answer = QStringLiteral("error: ") + text; }));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    EXPECT_TRUE(ConversationTest::waitUntil([&] { return answer.has_value(); }, answerLimitMs))
        << "the chat's run still goes on at the gateway";
    EXPECT_TRUE(answer.value_or(QString()).contains(QStringLiteral("is anyone still running here")))
        << qPrintable(answer.value_or(QString()));
    witness->tearDownQuietly();
}

void ConversationFixture::replaceOpenClawClient(const QString& home) {
    // The state goes first because it references the client being torn down.
    state.reset();
    openClaw->tearDownQuietly();
    openClaw = makeOpenClawClient(home);
}

void ConversationFixture::reopenStore() {
    // Switching to no user closes the database; switching back opens it again from disk.
    store->switchUser(std::nullopt);
    store->switchUser(kUser);
}

std::pair<ChatMessage, ChatMessage> ConversationFixture::storeExchange(const QString& title, const QString& question,
                                                                       const QString& reply) {
    ChatMessage asked;
    asked.id = QUuid::createUuid();
    asked.role = ChatMessage::Role::user;
    asked.text = question;
    ChatMessage answered;
    answered.id = QUuid::createUuid();
    answered.role = ChatMessage::Role::assistant;
    answered.text = reply;
    // The reply is given sort index 1 so it comes after the question.
    answered.sortIndex = 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(await(store->saveSessionAsync(QUuid::createUuid(), title, now, now, {asked, answered})));
    // A new state opens the stored session as a fresh start would; the wait covers its
    // asynchronous load.
    state.reset();
    state = makeState();
    EXPECT_TRUE(ConversationTest::waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));
    return {asked, answered};
}

void ConversationFixture::sendAndWait(PanelState& panel, const QString& question) {
    panel.setQuestionInput(question);
    panel.sendTapped();
    // If the send was refused, no reply is pending; the assert stops here and shows the composer
    // banner, or "no banner".
    ASSERT_FALSE(panel.pendingReplyIDs().isEmpty())
        << "refused: " << qPrintable(panel.composerTransientBannerText().value_or(QStringLiteral("no banner")));
    ASSERT_TRUE(ConversationTest::waitUntil([&] { return panel.pendingReplyIDs().isEmpty(); }, 30000));
}

void ConversationFixture::restartInto(const QUuid& sessionID) {
    // Flushes before dropping the state so the reopened database holds the latest messages.
    await(state->flushPendingSaves());
    state.reset();
    reopenStore();
    state = makeState();
    ASSERT_TRUE(ConversationTest::waitUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }));
    ASSERT_EQ(state->activeSessionID(), sessionID);
}

void ConversationFixture::checkReplyNowAndAfterRestart(const std::function<void(const ChatMessage&)>& check) {
    const QUuid sessionID = *state->activeSessionID();
    // Runs the same check twice: first on screen, then after a restart. SCOPED_TRACE labels
    // failures with the pass they came from, and ASSERT_NO_FATAL_FAILURE stops the loop if the
    // restart fails.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "on screen");
        if (restarted) {
            ASSERT_NO_FATAL_FAILURE(restartInto(sessionID));
        }
        ASSERT_EQ(state->messages().size(), 2);
        check(state->messages().last());
    }
}

void ConversationFixture::expectKeptWithFailureUnder(const QString& shown, const QString& failurePrefix,
                                                     const std::optional<QString>& reasoning) {
    checkReplyNowAndAfterRestart([&](const ChatMessage& reply) {
        EXPECT_EQ(reply.text, shown);
        if (reasoning) {
            EXPECT_EQ(reply.reasoningText, reasoning);
        }
        // The reply is kept as ordinary text, neither marked as an error nor stopped, with the
        // failure shown only as its warning.
        EXPECT_FALSE(reply.isError);
        EXPECT_FALSE(reply.displayStopped);
        ASSERT_TRUE(reply.warningText.has_value());
        EXPECT_TRUE(reply.warningText->startsWith(failurePrefix)) << qPrintable(*reply.warningText);
    });
}

void ConversationFixture::cutAgentRunFivePiecesIn(const std::function<void()>& cut, const QString& failurePrefix) {
    QString shown;
    // `watcher` owns the connection that follows the text; it lives until this function returns.
    QObject watcher;
    ConversationTest::followShownText(*state, watcher, shown);
    state->setQuestionInput(QStringLiteral("slow: a long answer"));
    state->sendTapped();
    constexpr int limitMs = 60000;
    ASSERT_TRUE(ConversationTest::waitUntil([&] { return shown.count(QStringLiteral("tick")) >= 5; }, limitMs));
    ASSERT_NO_FATAL_FAILURE(cut());
    ASSERT_TRUE(ConversationTest::waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, limitMs));
    // With fewer than 40 ticks shown, the run was cut, not ended on its own before the cut took
    // effect.
    EXPECT_LT(shown.count(QStringLiteral("tick")), 40) << "the run ended before it was cut";
    expectKeptWithFailureUnder(shown, failurePrefix);
}

QList<ChatMessage> ConversationFixture::storedMessages(const QUuid& sessionID) {
    // Loads at most 1000 of the session's recent messages.
    return await(store->loadRecentMessagePageAsync(sessionID, 1000)).messages;
}

QList<ChatSessionSummary> ConversationFixture::storedSummaries() {
    return await(store->loadSessionSummariesAsync());
}

bool ConversationFixture::isStored(const QUuid& sessionID) {
    // Scans every stored summary for a matching id.
    const QList<ChatSessionSummary> summaries = storedSummaries();
    return std::any_of(summaries.cbegin(), summaries.cend(),
                       [&](const ChatSessionSummary& summary) { return summary.id == sessionID; });
}

QList<QUuid> ConversationFixture::seedHistory(int count) {
    // The seed writes straight into the user's SQLite file under the temporary data folder; the
    // state then reloads its history to see it.
    const QList<QUuid> ids = SessionHistorySeed::write(
        dir.filePath(QStringLiteral("data/users/%1/chat_sessions.sqlite3").arg(kUser)), count);
    EXPECT_EQ(ids.size(), count);
    await(state->loadSessionHistory());
    EXPECT_EQ(state->sessionHistory().size(), count);
    return ids;
}

QList<QJsonObject> ConversationFixture::providerRequestsContaining(const QString& text) const {
    QList<QJsonObject> found;
    for (const auto& request : provider.requests()) {
        // Matches text in the raw UTF-8 body before parsing it. A matching body that is not a JSON
        // object is added as an empty object.
        if (QString::fromUtf8(request.body).contains(text))
            found.append(QJsonDocument::fromJson(request.body).object());
    }
    return found;
}
