// The OpenClaw road against the real gateway of the test run (scripts/test.sh starts it),
// whose fake model echoes the question it received.
#include "ConversationFixture.h"
#include "OpenClawTestGateway.h"

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

constexpr int kRunLimitMs = 60000;

class PanelStateOpenClawTest : public ConversationFixture {
protected:
    // Points the configuration at the gateway and gives the state a client that reads the
    // gateway's own configuration file, as on the gateway's computer.
    void useGateway(const OpenClawTestGateway& gateway) {
        state.reset();
        openClaw->tearDownQuietly();
        OpenClawClient::Options options;
        options.connectTimeoutMs = 30000;
        options.homeDirectory = gateway.home;
        options.secrets = &secrets;
        options.settings = settings.get();
        openClaw = std::make_unique<OpenClawClient>(options);
        ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway.url, true));
        config->selectOpenClawAgent(OpenClawAgent::localID);
        ASSERT_EQ(config->selectedChatTargetID(), OpenClawAgent::localID);
        state = makeState();
    }
};

TEST_F(PanelStateOpenClawTest, AgentReplyStreamsInOrderFinishesAndIsSavedUntitled) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useGateway(*gateway);
    QStringList shown;
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, [&] {
        if (const auto message = state->activeStreamingAssistantMessage(); message && !message->text.isEmpty())
            shown.append(message->text);
    });
    operations->setAutoQuoteSelectionEnabled(true);
    state->setCurrentSelection(QStringLiteral("quoted line"), QDateTime::currentDateTimeUtc());
    state->setQuestionInput(QStringLiteral("what is this"));
    state->sendTapped();
    const QUuid sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));

    const ChatMessage reply = state->messages().last();
    ASSERT_FALSE(reply.isError) << qPrintable(reply.text);
    EXPECT_TRUE(reply.text.startsWith(QStringLiteral("Echo: "))) << qPrintable(reply.text);
    EXPECT_TRUE(reply.text.contains(QStringLiteral("quoted line"))) << qPrintable(reply.text);
    EXPECT_TRUE(reply.text.contains(QStringLiteral("what is this"))) << qPrintable(reply.text);
    ASSERT_GE(shown.size(), 2) << qPrintable(shown.join(" | "));
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_TRUE(shown[i].startsWith(shown[i - 1])) << qPrintable(shown.join(" | "));
    EXPECT_EQ(openClaw->boundChatSessionID(), sessionID);

    // Agent sessions are not titled; the reply is saved.
    spin(500);
    EXPECT_EQ(state->sessionHistory().first().title, PanelState::untitledSessionTitle);
    await(state->flushPendingSaves());
    const QList<ChatMessage> saved = storedMessages(sessionID);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.last().text, reply.text);
}

TEST_F(PanelStateOpenClawTest, RunInProgressRefusesOtherSendsAndStopCancelsIt) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useGateway(*gateway);
    state->setQuestionInput(QStringLiteral("slow: take your time"));
    state->sendTapped();
    const QUuid running = *state->activeSessionID();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && streaming->text.contains(QStringLiteral("tick"));
        },
        kRunLimitMs));

    // Another session may not send while the agent works.
    state->startNewSession();
    state->setQuestionInput(QStringLiteral("meanwhile"));
    state->sendTapped();
    EXPECT_EQ(state->composerTransientBannerText(),
              QStringLiteral("OpenClaw 仍在处理上一条请求，请先等待完成或停止。"));
    EXPECT_EQ(state->questionInput(), QStringLiteral("meanwhile"));

    // Back in the running session, stop: the run is cancelled and keeps what arrived.
    state->selectSession(running);
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    state->stopReply();
    EXPECT_FALSE(openClaw->activeChat().has_value());
    const ChatMessage stopped = state->messages().last();
    EXPECT_TRUE(stopped.displayStopped);
    EXPECT_TRUE(stopped.text.contains(QStringLiteral("tick")));
    spin(1500);
    EXPECT_EQ(state->messages().last(), stopped);

    // The next send connects again.
    state->setQuestionInput(QStringLiteral("after the stop"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
    EXPECT_TRUE(state->messages().last().text.contains(QStringLiteral("after the stop")))
        << qPrintable(state->messages().last().text);
}

}  // namespace
