// The OpenClaw road against the real gateway of the test run (scripts/test.sh starts it),
// whose fake model echoes the question it received.
#include "ConnectionRelay.h"
#include "ConversationFixture.h"
#include "OpenClawTestGateway.h"
#include "ScriptedGatewayServer.h"
#include "config/LocalizationManager.h"

#include <QElapsedTimer>
#include <QUrl>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

constexpr int kRunLimitMs = 60000;

class PanelStateOpenClawTest : public ConversationFixture {};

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

TEST_F(PanelStateOpenClawTest, ALostConnectionMidReplyKeepsWhatWasShownWithTheFailureUnderIt) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    ConnectionRelay relay(QUrl(gateway->url).port());
    ASSERT_TRUE(relay.listen());
    useGateway(*gateway, relay.url());
    // The client's "连接断开：…" or "连接被服务端关闭…".
    cutAgentRunFivePiecesIn([&] { relay.cut(); }, QStringLiteral("连接"));
}

// Chat A streams an agent reply while chat B streams a model reply: a stop in B ends only B's reply.
TEST_F(PanelStateOpenClawTest, StopOnAModelReplyLeavesAnotherChatsAgentRunGoing) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useGateway(*gateway);
    const QUuid agentChat = startStreamingAgentRun(QStringLiteral("slow: take your time"));

    state->startNewSession();
    config->selectModelTarget(kTarget);
    FakeProvider::Script held;
    held.text = {QStringLiteral("never "), QStringLiteral("shown")};
    held.firstDelayMs = 20000;
    provider.setScript(held);
    state->setQuestionInput(QStringLiteral("a question for the model"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    state->stopReply();
    EXPECT_TRUE(state->messages().last().displayStopped);
    EXPECT_TRUE(openClaw->activeChat().has_value()) << "the stop of the model reply ended the agent run";

    // The agent's reply goes on to its end, takes the next send and is saved whole.
    state->selectSession(agentChat);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
    const ChatMessage reply = state->messages().last();
    EXPECT_FALSE(reply.displayStopped);
    EXPECT_FALSE(reply.isError) << qPrintable(reply.text);
    EXPECT_EQ(reply.text.count(QStringLiteral("tick")), 40) << qPrintable(reply.text);
    await(state->flushPendingSaves());
    const QList<ChatMessage> saved = storedMessages(agentChat);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.last().text, reply.text);
}

// The client may let go of a run without a completion or an error, by any of its users: a cancel
// that is not the reply's Stop, a reconnect, a later send that replaces the recorded run. The run's
// reply then ends as a stop leaves it (what was shown kept and saved), instead of waiting for good,
// and the agent is free.
TEST_F(PanelStateOpenClawTest, ARunTheClientLetsGoOfEndsItsReplyWhereItStands) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useGateway(*gateway);
    struct Case {
        const char* name;
        std::function<void(OpenClawClient&)> letGo;
    };
    bool otherEnded = false;
    const Case cases[] = {
        {"a cancel", [](OpenClawClient& client) { ASSERT_TRUE(client.cancelActiveChat()); }},
        {"a reconnect", [](OpenClawClient& client) { client.connect(); }},
        {"a later send",
         [&otherEnded](OpenClawClient& client) {
             // In a gateway session of its own: the reply's run goes on in the chat's.
             client.setBoundChatSessionID(QUuid::createUuid());
             const auto ended = [&otherEnded](auto&&...) { otherEnded = true; };
             const auto sent = await(client.send(QStringLiteral("another user's question"), {}, {}, {}, ended, ended));
             ASSERT_TRUE(sent) << qPrintable(sent.error().description());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid chat = startStreamingAgentRun(QStringLiteral("slow: take your time"));
        ASSERT_NO_FATAL_FAILURE(c.letGo(*openClaw));

        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }))
            << "the reply still waits for the run the client let go of";
        const ChatMessage stopped = state->messages().last();
        EXPECT_TRUE(stopped.displayStopped);
        EXPECT_FALSE(stopped.isError);
        EXPECT_TRUE(stopped.text.contains(QStringLiteral("tick"))) << qPrintable(stopped.text);
        await(state->flushPendingSaves());
        ASSERT_EQ(storedMessages(chat).size(), 2);
        EXPECT_EQ(storedMessages(chat).last().text, stopped.text);
        // The other user's run ends by itself.
        ASSERT_TRUE(waitUntil([&] { return !openClaw->activeChat().has_value(); }, kRunLimitMs));

        // A later send in a chat of its own: the replaced run may still go on in the first chat's
        // gateway session, which holds that session's next question until it ends.
        state->startNewSession();
        state->setQuestionInput(QStringLiteral("after the run was let go"));
        state->sendTapped();
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
        EXPECT_TRUE(state->messages().last().text.contains(QStringLiteral("after the run was let go")))
            << qPrintable(state->messages().last().text);
    }
    EXPECT_TRUE(otherEnded);
}

// Deleting a chat, from another one, while its agent reply streams: the run is aborted at the
// gateway and the agent takes the next question at once.
TEST_F(PanelStateOpenClawTest, DeletingAChatWhileItsAgentReplyStreamsAbortsTheRun) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useGateway(*gateway);
    const QUuid deleted = startStreamingAgentRun(QStringLiteral("long: a minute of ticks"));
    state->startNewSession();
    state->deleteSession(deleted);
    ASSERT_TRUE(waitUntil([&] { return !state->sessionHistory().contains(deleted); }));
    EXPECT_FALSE(openClaw->activeChat().has_value()) << "the deleted chat's run goes on";
    EXPECT_FALSE(isStored(deleted));

    state->setQuestionInput(QStringLiteral("the next question"));
    state->sendTapped();
    EXPECT_NE(state->composerTransientBannerText(), PanelState::openClawBusyText);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, kRunLimitMs));
    EXPECT_TRUE(state->messages().last().text.contains(QStringLiteral("the next question")))
        << qPrintable(state->messages().last().text);
    expectNoRunLeftAtGateway(*gateway, deleted);
}

// The application killed mid-run: the gateway saw the connection close and no stop, and goes on
// with the run. The reply's row says it was cut short; the chat's next question, after the
// restart, stops that run first instead of waiting behind it for the rest of its minute.
TEST_F(PanelStateOpenClawTest, AfterAKillMidRunTheChatsNextQuestionDoesNotWaitBehindTheCutRun) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useGateway(*gateway);
    const QUuid chat = startStreamingAgentRun(QStringLiteral("long: cut by a kill"));
    const QString cutLine = LocalizationManager(*settings).localized(QStringLiteral("message.replyCutShort"));
    ASSERT_TRUE(waitUntil([&] {
        const QList<ChatMessage> saved = storedMessages(chat);
        return saved.size() == 2 && saved.last().warningText == cutLine;
    }));
    // Nothing of the application's end runs: its objects go as the process does.
    state.reset();
    openClaw.reset();
    reopenStore();
    openClaw = makeOpenClawClient(gateway->home);
    state = makeState();
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == chat && !state->isLoadingSession(); }));
    ASSERT_EQ(state->messages().size(), 2);
    ASSERT_EQ(state->messages().last().warningText, cutLine);

    // The cut run would hold the question for most of its minute.
    constexpr int answerLimitMs = 30000;
    state->setQuestionInput(QStringLiteral("after the kill"));
    state->sendTapped();
    EXPECT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, answerLimitMs))
        << "the question waited behind the cut run";
    EXPECT_EQ(state->messages().last().text, QStringLiteral("Echo: after the kill. Images: 0. Files: none."));
}

// Agent sends that wait for the connection: a scripted gateway holds back its hello-ok
// until the test lets it go, and then answers each agent request with one final reply.
class PanelStateOpenClawWaitTest : public ConversationFixture {
protected:
    ScriptedGatewayServer gateway;
    QList<QJsonObject> heldConnects;

    void SetUp() override {
        ConversationFixture::SetUp();
        ASSERT_TRUE(gateway.listen());
        gateway.setHandler([this](const QJsonObject& frame) {
            if (frame.value("method") == "connect")
                heldConnects.append(frame);
        });
        TestSupport::writeFile(dir.filePath(QStringLiteral("home/.openclaw/openclaw.json")),
                               R"({"agents":{"defaults":{"model":{"primary":"acme/plain"}}}})");
        state.reset();
        ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway.address(), true));
        config->selectOpenClawAgent(OpenClawAgent::localID);
        ASSERT_EQ(config->selectedChatTargetID(), OpenClawAgent::localID);
        state = makeState();
    }

    void releaseHello() {
        ASSERT_TRUE(waitUntil([&] { return !heldConnects.isEmpty(); }));
        for (const QJsonObject& frame : std::exchange(heldConnects, {}))
            gateway.sendFrame(ScriptedGatewayServer::helloOk(frame));
    }

    // Accepts the agent request and ends its run with a final text.
    void answer(const QJsonObject& request, const QString& text) { gateway.answerAgentRequest(request, text); }

    static QString keyOf(const QUuid& sessionID) {
        return QStringLiteral("zumvel-") + sessionID.toString(QUuid::WithoutBraces).toLower();
    }
};

TEST_F(PanelStateOpenClawWaitTest, ASecondAgentSendWhileTheFirstWaitsIsRefused) {
    state->setQuestionInput(QStringLiteral("first question"));
    state->sendTapped();
    const QUuid first = *state->activeSessionID();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    // The send task is waiting for the connection now: the gateway holds its connect.
    ASSERT_TRUE(waitUntil([&] { return !heldConnects.isEmpty(); }));

    state->startNewSession();
    const QUuid second = *state->activeSessionID();
    state->setQuestionInput(QStringLiteral("second question"));
    state->sendTapped();
    EXPECT_EQ(state->composerTransientBannerText(), PanelState::openClawBusyText);
    EXPECT_EQ(state->questionInput(), QStringLiteral("second question"));
    EXPECT_TRUE(state->pendingReplyIDs().isEmpty());
    state->retryAssistantMessage(QUuid::createUuid());  // refused the same way, nothing to retry anyway

    releaseHello();
    ASSERT_TRUE(waitUntil([&] { return !gateway.framesWithMethod("agent").isEmpty(); }, 15000));
    const QJsonObject request = gateway.framesWithMethod("agent").first();
    const QJsonObject params = request.value("params").toObject();
    EXPECT_TRUE(params.value("message").toString().contains(QStringLiteral("first question")));
    EXPECT_TRUE(params.value("sessionKey").toString().endsWith(keyOf(first)))
        << qPrintable(params.value("sessionKey").toString());
    answer(request, QStringLiteral("answer to the first"));

    state->selectSession(first);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 15000));
    EXPECT_EQ(state->messages().last().text, QStringLiteral("answer to the first"));
    spin(300);
    EXPECT_EQ(gateway.framesWithMethod("agent").size(), 1);
    EXPECT_TRUE(state->cachedMessages(second).value_or(QList<ChatMessage>()).isEmpty());
}

// A gateway whose port accepts while it is still starting refuses the handshake and says so, here
// for two seconds longer than a send's own wait (under load a gateway took 13.5–18.6 s from its
// port to ready): the send waits on, saying that it waits for the gateway, and is answered once
// the gateway is ready.
TEST_F(PanelStateOpenClawWaitTest, ASendWaitsOnForAGatewayThatSaysItIsStarting) {
    QElapsedTimer sinceSend;
    int refusals = 0;
    gateway.setHandler([&](const QJsonObject& frame) {
        if (frame.value("method") != "connect")
            return;
        if (!sinceSend.isValid() || sinceSend.elapsed() < PanelState::openClawConnectLimitMs + 2000) {
            ++refusals;
            const QJsonObject starting{
                {"code", "UNAVAILABLE"}, {"message", "gateway starting"}, {"retryable", true}, {"retryAfterMs", 1000}};
            gateway.sendFrame({{"type", "res"}, {"id", frame.value("id")}, {"ok", false}, {"error", starting}});
            gateway.closeConnection(QWebSocketProtocol::CloseCode(1013));
            return;
        }
        gateway.sendFrame(ScriptedGatewayServer::helloOk(frame));
    });
    // The connect the state made as it was created, held by the fixture, is refused as well.
    for (const QJsonObject& frame : std::exchange(heldConnects, {}))
        gateway.sendFrame({{"type", "res"},
                           {"id", frame.value("id")},
                           {"ok", false},
                           {"error", QJsonObject{{"code", "UNAVAILABLE"}, {"retryable", true}}}});
    const QString waiting = LocalizationManager(*settings)
                                .localized(QStringLiteral("openclaw.waitingForStartingGateway"))
                                .arg(PanelState::openClawStartingLimitMs / 1000);
    bool saidWaiting = false;
    state->setQuestionInput(QStringLiteral("asked of a starting gateway"));
    sinceSend.start();
    state->sendTapped();
    ASSERT_TRUE(waitUntil(
        [&] {
            saidWaiting = saidWaiting || state->composerTransientBannerText() == waiting;
            return !gateway.framesWithMethod("agent").isEmpty() || state->pendingReplyIDs().isEmpty();
        },
        PanelState::openClawStartingLimitMs))
        << refusals << " refusals";
    ASSERT_FALSE(gateway.framesWithMethod("agent").isEmpty())
        << "the send gave up after " << sinceSend.elapsed() << " ms: " << qPrintable(state->messages().last().text);
    EXPECT_GE(sinceSend.elapsed(), PanelState::openClawConnectLimitMs);
    EXPECT_TRUE(saidWaiting) << "the wait was not said";
    answer(gateway.framesWithMethod("agent").first(), QStringLiteral("answered once ready"));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 15000));
    EXPECT_EQ(state->messages().last().text, QStringLiteral("answered once ready"));
    EXPECT_FALSE(state->messages().last().isError);
}

// A quit or a sign-out while an agent send waits for its connection: the question never went out,
// and a start shows it with the line that says so.
TEST_F(PanelStateOpenClawWaitTest, AQuitWhileTheSendWaitsLeavesTheQuestionSayingItWasNotSent) {
    state->setQuestionInput(QStringLiteral("never asked"));
    state->sendTapped();
    const QUuid sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return !heldConnects.isEmpty(); }));  // waiting for the connection
    state->leaveRunningReplies(PanelState::Leaving::quit);
    ASSERT_NO_FATAL_FAILURE(restartInto(sessionID));
    ASSERT_EQ(state->messages().size(), 2);
    EXPECT_EQ(state->messages().first().text, QStringLiteral("never asked"));
    const ChatMessage reply = state->messages().last();
    EXPECT_TRUE(reply.text.isEmpty());
    EXPECT_FALSE(reply.isError);
    EXPECT_EQ(reply.warningText, LocalizationManager(*settings).localized(QStringLiteral("message.questionNotSent")));
    EXPECT_TRUE(gateway.framesWithMethod("agent").isEmpty());
}

TEST_F(PanelStateOpenClawWaitTest, StopWhileTheSendWaitsStartsNoRunAndFreesTheAgent) {
    state->setQuestionInput(QStringLiteral("never asked"));
    state->sendTapped();
    const QUuid stoppedSession = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return !heldConnects.isEmpty(); }));  // waiting for the connection
    state->stopReply();
    EXPECT_TRUE(state->pendingReplyIDs().isEmpty());
    EXPECT_TRUE(state->messages().last().displayStopped);

    // The agent is free at once: a send in another session goes out.
    state->startNewSession();
    const QUuid next = *state->activeSessionID();
    state->setQuestionInput(QStringLiteral("asked instead"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);

    releaseHello();
    ASSERT_TRUE(waitUntil([&] { return !gateway.framesWithMethod("agent").isEmpty(); }, 15000));
    const QJsonObject request = gateway.framesWithMethod("agent").first();
    const QJsonObject params = request.value("params").toObject();
    EXPECT_TRUE(params.value("message").toString().contains(QStringLiteral("asked instead")));
    EXPECT_TRUE(params.value("sessionKey").toString().endsWith(keyOf(next)));
    answer(request, QStringLiteral("the answer"));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 15000));
    EXPECT_EQ(state->messages().last().text, QStringLiteral("the answer"));

    spin(500);
    EXPECT_EQ(gateway.framesWithMethod("agent").size(), 1);
    state->selectSession(stoppedSession);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingSession(); }));
    EXPECT_TRUE(state->messages().last().displayStopped);
    EXPECT_TRUE(state->messages().last().text.isEmpty());
}

}  // namespace
