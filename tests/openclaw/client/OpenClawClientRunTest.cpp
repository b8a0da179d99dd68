// Agent runs against a scripted gateway: the request, the events and responses that
// drive the run, the hand-over to the callbacks and every way a run ends.
#include "ClientTestSupport.h"
#include "ScriptedGatewayServer.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

namespace {

using Completion = RunRecorder::Completion;
using ClientError = OpenClawClient::ClientError;

// The primary model acme/eye accepts images; acme/plain takes text only. The tests pick one of
// these to decide whether images are sent or dropped with a notice.
const QString kImageConfig = QStringLiteral(R"({"agents":{"defaults":{"model":{"primary":"acme/eye"}}},
    "models":{"providers":{"acme":{"models":[{"id":"eye","input":["text","image"]}]}}}})");
const QString kTextOnlyConfig = QStringLiteral(R"({"agents":{"defaults":{"model":{"primary":"acme/plain"}}},
    "models":{"providers":{"acme":{"models":[{"id":"plain","input":["text"]}]}}}})");

// The bytes are not a real image. The request test expects them back unchanged, encoded as base64.
ChatAttachment image(const QString& name) {
    ChatAttachment attachment;
    attachment.kind = ChatAttachment::Kind::image;
    attachment.fileName = name;
    attachment.mimeType = QStringLiteral("image/png");
    attachment.data = QByteArrayLiteral("\x89PNG-bytes");
    return attachment;
}

// A null text leaves out the message member entirely; callers pass {} to get a chat event that has
// no message.
QJsonObject chatEvent(const QString& runId, const QString& state, const QString& text, const QString& sessionKey) {
    QJsonObject payload{{"runId", runId}, {"sessionKey", sessionKey}, {"state", state}};
    if (!text.isNull()) {
        payload.insert("message", QJsonObject{{"role", "assistant"},
                                              {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}});
    }
    return {{"type", "event"}, {"event", "chat"}, {"payload", payload}};
}

// Clients created here share the fixture's gateway, environment and recorder. The session key
// checked in the frames is derived from sessionID.
class OpenClawClientRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gateway.listen());
        // Setting acceptRequests to false withholds the acceptance, so a test controls when, and
        // whether, the gateway names a run id.
        gateway.setHandler([this](const QJsonObject& frame) {
            if (frame.value("method") == "connect")
                gateway.sendFrame(ScriptedGatewayServer::helloOk(frame));
            else if (frame.value("method") == "agent" && acceptRequests)
                gateway.sendFrame(response(frame, QJsonObject{{"status", "accepted"}}));
        });
    }

    std::unique_ptr<OpenClawClient> connectedClient(const QString& config = kImageConfig) {
        env.writeHomeFile(".openclaw/openclaw.json", config.toUtf8());
        OpenClawClient::Options options = env.options();
        // A short deferred-run limit and a fast transcript poll keep the timeout and fallback
        // tests quick.
        options.deferredRunLimitMs = 1500;
        options.transcriptPollIntervalMs = 50;
        auto client = std::make_unique<OpenClawClient>(options);
        EXPECT_TRUE(client->setActiveGateway(gateway.address(), std::nullopt, std::nullopt));
        // The bound chat session determines the session key that each agent request and each
        // accepted event must carry.
        client->setBoundChatSessionID(sessionID);
        client->connect();
        EXPECT_TRUE(
            waitUntil([&] { return client->connectionState().is(OpenClawClient::ConnectionState::Kind::connected); }));
        return client;
    }

    // Sends and waits until the agent request reached the gateway; its frame.
    QJsonObject sendAndReceive(OpenClawClient& client, const QString& message,
                               const QList<ChatAttachment>& attachments = {}) {
        // The frame count is taken before sending, so the frame returned is the one this call
        // produced, even when earlier runs on the same client have sent agent frames.
        const qsizetype before = gateway.framesWithMethod("agent").size();
        const auto sent = await(run.send(client, message, attachments));
        EXPECT_TRUE(sent) << qPrintable(sent.error().description());
        EXPECT_TRUE(waitUntil([&] { return gateway.framesWithMethod("agent").size() > before; }));
        return gateway.framesWithMethod("agent").value(before);
    }

    // A successful answer carries the object under payload; a failed one carries it under error.
    static QJsonObject response(const QJsonObject& request, const QJsonObject& payload, bool ok = true) {
        QJsonObject frame{{"type", "res"}, {"id", request.value("id")}, {"ok", ok}};
        frame.insert(ok ? "payload" : "error", payload);
        return frame;
    }

    QString sessionKey() const {
        // Must match the key the client builds from the bound session: the agent prefix followed
        // by the session UUID in lowercase, without braces.
        return QStringLiteral("agent:main:zumvel-") + sessionID.toString(QUuid::WithoutBraces).toLower();
    }

    // Gives frames that should have no effect time to arrive, so a test can then check that
    // nothing changed.
    void settle(int ms = 150) { TestSupport::spin(ms); }

    ClientEnvironment env;
    ScriptedGatewayServer gateway;
    RunRecorder run;
    QUuid sessionID = QUuid::createUuid();
    bool acceptRequests = true;
};

TEST_F(OpenClawClientRunTest, TheAgentRequestCarriesTheTrimmedMessageTheSessionAndTheImages) {
    auto client = connectedClient();
    const QJsonObject frame = sendAndReceive(*client, QStringLiteral("\n  look at this  \n"), {image("a.png")});
    const QJsonObject params = frame.value("params").toObject();
    // The idempotency key doubles as the run id until the gateway names a different one.
    const QString runId = params.value("idempotencyKey").toString();
    EXPECT_EQ(params, (QJsonObject{{"agentId", "main"},
                                   {"sessionKey", sessionKey()},
                                   {"message", "look at this"},
                                   {"deliver", false},
                                   {"channel", "webchat"},
                                   {"idempotencyKey", runId},
                                   {"attachments", QJsonArray{QJsonObject{{"type", "image"},
                                                                          {"mimeType", "image/png"},
                                                                          {"fileName", "a.png"},
                                                                          {"content", "iVBORy1ieXRlcw=="}}}}}));
    ASSERT_TRUE(client->activeChat());
    EXPECT_EQ(client->activeChat()->runId, runId);
    EXPECT_EQ(client->activeChat()->sessionKey, sessionKey());
    // The pending request is keyed by the frame id and remembers the run it belongs to.
    EXPECT_EQ(client->pendingRequests().value(frame.value("id").toString()),
              (OpenClawClient::PendingRequest{OpenClawClient::PendingRequest::Kind::chatSend, runId}));
}

TEST_F(OpenClawClientRunTest, SendRefusesWhatItCannotSendAndRecordsNothing) {
    auto client = connectedClient(kTextOnlyConfig);
    // A message that is only white space is refused before anything is sent.
    const auto blank = await(run.send(*client, QStringLiteral("   ")));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().description(), QStringLiteral("发送内容为空。"));
    // The only attachment is an image the model cannot take: nothing is left to send.
    const auto onlyImage = await(run.send(*client, QStringLiteral(" "), {image("a.png")}));
    ASSERT_FALSE(onlyImage);
    EXPECT_EQ(onlyImage.error().kind, ClientError::Kind::invalidMessage);
    EXPECT_FALSE(client->activeChat());

    // This client is never connected, so sending fails without creating a run.
    OpenClawClient idle(env.options());
    idle.setActiveGateway(gateway.address(), std::nullopt, std::nullopt);
    const auto notConnected = await(run.send(idle, QStringLiteral("hi")));
    ASSERT_FALSE(notConnected);
    EXPECT_EQ(notConnected.error().description(), QStringLiteral("OpenClaw 尚未连接。"));
    EXPECT_FALSE(idle.activeChat());
    // None of the three refusals put an agent request on the wire.
    EXPECT_TRUE(gateway.framesWithMethod("agent").isEmpty());
}

TEST_F(OpenClawClientRunTest, StreamsCumulativeTextThrottledAndCompletesOnceWithTheNotice) {
    auto client = connectedClient(kTextOnlyConfig);
    const QJsonObject request = sendAndReceive(*client, QStringLiteral("hi"), {image("a.png"), image("b.png")});
    // With a text-only model the images are left out of the request. A notice at completion
    // reports them instead.
    EXPECT_FALSE(request.value("params").toObject().contains("attachments"));
    const QString runId = request.value("params").toObject().value("idempotencyKey").toString();

    // Cumulative texts, the second 10 characters later and within 0.1 s: held back.
    gateway.sendFrame(chatEvent(runId, "delta", "Hello ", sessionKey()));
    gateway.sendFrame(chatEvent(runId, "delta", "Hello there, ", sessionKey()));
    // Another session's events and a stale shorter text change nothing.
    gateway.sendFrame(chatEvent(runId, "delta", "Other session", "agent:main:zumvel-other"));
    // "Hello" is a prefix of the current text, so it is treated as stale and ignored.
    gateway.sendFrame(chatEvent(runId, "delta", "Hello", sessionKey()));
    ASSERT_TRUE(waitUntil([&] { return !run.progress.isEmpty(); }));
    settle();
    // Only the first text was handed over: the throttle held back the second, even though
    // latestText already holds it.
    EXPECT_EQ(run.progress, QStringList{"Hello "});
    EXPECT_EQ(client->activeChat()->latestText, QStringLiteral("Hello there, "));

    // The final event extends the text: handed over at once, then the completion with the notice.
    gateway.sendFrame(chatEvent(runId, "final", "Hello there, world.", sessionKey()));
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    EXPECT_EQ(run.progress, (QStringList{"Hello ", "Hello there, world."}));
    const QString notice = QStringLiteral(
        "提示：当前 OpenClaw 会话模型 acme/plain 不支持图片输入。已忽略2 张图片附件，并继续按文字内容完成回复。");
    EXPECT_EQ(run.completions, QList<Completion>{Completion({"Hello there, world.", notice})});
    EXPECT_FALSE(client->activeChat());
    EXPECT_TRUE(client->pendingRequests().isEmpty());

    // The gateway's second answer and late events of the ended run reach nobody.
    gateway.sendFrame(response(request, QJsonObject{{"runId", runId}, {"status", "ok"}}));
    gateway.sendFrame(chatEvent(runId, "final", "Hello there, world. Again", sessionKey()));
    settle();
    EXPECT_EQ(run.completions.size(), 1);
    EXPECT_TRUE(run.errors.isEmpty());
}

TEST_F(OpenClawClientRunTest, AFinalTextThatDoesNotContinueTheStreamReplacesIt) {
    auto client = connectedClient();
    const QString runId =
        sendAndReceive(*client, QStringLiteral("hi")).value("params").toObject().value("idempotencyKey").toString();
    // The agent stream streams pieces whose spaces survive the merge.
    for (const char* piece : {"Draft", " one", " two"}) {
        gateway.sendFrame(
            {{"type", "event"},
             {"event", "agent"},
             {"payload",
              QJsonObject{{"runId", runId}, {"stream", "assistant"}, {"data", QJsonObject{{"text", piece}}}}}});
    }
    ASSERT_TRUE(waitUntil([&] { return client->activeChat()->latestText == QStringLiteral("Draft one two"); }));
    // The final text does not continue "Draft one two", so it replaces the streamed text, both in
    // the completion and in the last progress text.
    gateway.sendFrame(chatEvent(runId, "final", "Clean answer", sessionKey()));
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    EXPECT_EQ(run.completions, QList<Completion>{Completion({"Clean answer", std::nullopt})});
    EXPECT_EQ(run.progress.last(), QStringLiteral("Clean answer"));
}

// Fenced code streamed in the pieces a model gives, line breaks on their own among them, by both
// kinds of event: after every piece the text is the reply so far, white space included. A break
// lost between a fence and its first line would join them ("~~~raw": a fence with an info string
// and no code), drawn a line taller than the text meant.
TEST_F(OpenClawClientRunTest, PiecesOfFencedCodeThatAreOnlyLineBreaksKeepTheirPlace) {
    const QList<QStringList> replies = {
        {"Before", "\n\n", "~~~", "\n", "raw"},
        {"Before", "\n\n", "~~~", "\n", "raw", "\n", "lines", "\n", "~~~", "\n\n", "After."},
        {"Run:", "\n\n", "```", "bash", "\n", "echo one", "\n", "```", "\n", "then"},
        {"Code:", "\n", "```", "\n", "code", "\n", "```", "\n", "~~~ yaml", "\n", "key: value", "\n", "~~~"},
        {"Text", "\n", " ", "~~~", "\n", "  x", "\n", " ~~~", "\t", "\n", "End"},
    };
    const auto agentPiece = [](const QString& runId, const QString& piece) {
        return QJsonObject{
            {"type", "event"},
            {"event", "agent"},
            {"payload",
             QJsonObject{{"runId", runId}, {"stream", "assistant"}, {"data", QJsonObject{{"text", piece}}}}}};
    };
    auto client = connectedClient();
    // Each reply is streamed once by agent events and once by chat delta events.
    for (const bool byAgentEvents : {true, false}) {
        for (const QStringList& pieces : replies) {
            SCOPED_TRACE((byAgentEvents ? "agent events: " : "chat events: ") +
                         pieces.join(QString()).replace(QLatin1Char('\n'), QLatin1String("\\n")).toStdString());
            // A fresh recorder for each reply, so the completion check sees only this run.
            run = RunRecorder();
            const QString runId = sendAndReceive(*client, QStringLiteral("code"))
                                      .value("params")
                                      .toObject()
                                      .value("idempotencyKey")
                                      .toString();
            QString sent;
            for (const QString& piece : pieces) {
                sent += piece;
                // Each piece is sent alone, and the wait below confirms it was applied before the
                // next piece goes out.
                gateway.sendFrame(byAgentEvents ? agentPiece(runId, piece)
                                                : chatEvent(runId, "delta", piece, sessionKey()));
                ASSERT_TRUE(waitUntil([&] { return client->activeChat()->latestText == sent; }))
                    << "after \"" << QString(piece).replace(QLatin1Char('\n'), QLatin1String("\\n")).toStdString()
                    << "\": \""
                    << QString(client->activeChat()->latestText)
                           .replace(QLatin1Char('\n'), QLatin1String("\\n"))
                           .toStdString()
                    << "\"";
            }
            // The final event repeats the whole reply, which must complete unchanged.
            gateway.sendFrame(chatEvent(runId, "final", sent, sessionKey()));
            ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
            EXPECT_EQ(run.completions, QList<Completion>{Completion({sent, std::nullopt})});
        }
    }
}

// The same replies cut at pieces of random sizes, over many rounds (seeded): a piece that begins as
// the text so far ends ("~" after "~~", "\n" after "\n") is appended whole, never merged into
// what came; after every piece the text is the reply so far.
TEST_F(OpenClawClientRunTest, FencedCodeInPiecesOfRandomSizesKeepsEveryCharacter) {
    const QStringList replies = {
        QStringLiteral("Before\n\n~~~\nraw"),
        QStringLiteral("Before\n\n~~~\nraw\nlines\n~~~\n\nAfter."),
        QStringLiteral("Run:\n\n```bash\necho one\n\necho two\n```\n\nthen this."),
        QStringLiteral("Nested:\n\n````markdown\n```js\nlet a = 1;\n```\n````\n\n~~~~\n~~~\n~~~~~\n\nEnd."),
        QStringLiteral("Text\n\n ~~~\n raw\n ~~~  \n\n  ```\n  x\n  ```\t\nEnd"),
    };
    const auto agentPiece = [](const QString& runId, const QString& piece) {
        return QJsonObject{
            {"type", "event"},
            {"event", "agent"},
            {"payload",
             QJsonObject{{"runId", runId}, {"stream", "assistant"}, {"data", QJsonObject{{"text", piece}}}}}};
    };
    auto client = connectedClient();
    // A fixed seed makes the piece boundaries, and so any failure, reproducible.
    std::mt19937 random(1151);
    for (int round = 0; round < 12; ++round) {
        // Piece sizes range from 1 to 1 + round % 4: round 0 cuts single characters, round 3 cuts
        // pieces of 1 to 4 characters.
        std::uniform_int_distribution<qsizetype> size(1, 1 + round % 4);
        for (const QString& reply : replies) {
            // Even rounds stream by agent events, odd rounds by chat events.
            const bool byAgentEvents = round % 2 == 0;
            SCOPED_TRACE("round " + std::to_string(round) + ": " +
                         QString(reply).replace(QLatin1Char('\n'), QLatin1String("\\n")).toStdString());
            run = RunRecorder();
            const QString runId = sendAndReceive(*client, QStringLiteral("code"))
                                      .value("params")
                                      .toObject()
                                      .value("idempotencyKey")
                                      .toString();
            for (qsizetype end = 0; end < reply.size();) {
                const qsizetype from = end;
                // The end is clamped to the reply's size, so the last piece may be shorter than
                // the drawn size.
                end = std::min(end + size(random), reply.size());
                const QString piece = reply.mid(from, end - from);
                gateway.sendFrame(byAgentEvents ? agentPiece(runId, piece)
                                                : chatEvent(runId, "delta", piece, sessionKey()));
                // After each piece the text must equal the reply up to the end of that piece.
                ASSERT_TRUE(waitUntil([&] { return client->activeChat()->latestText == reply.left(end); }))
                    << "after \"" << QString(piece).replace(QLatin1Char('\n'), QLatin1String("\\n")).toStdString()
                    << "\": \""
                    << QString(client->activeChat()->latestText)
                           .replace(QLatin1Char('\n'), QLatin1String("\\n"))
                           .toStdString()
                    << "\"";
            }
            gateway.sendFrame(chatEvent(runId, "final", reply, sessionKey()));
            ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
        }
    }
}

TEST_F(OpenClawClientRunTest, FailuresEndTheRunWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<QJsonObject(const QJsonObject& request, const QString& runId)> frame;
        QString error;
    };
    const QList<Case> cases = {
        {"chat error without a message",
         [&](const QJsonObject&, const QString& runId) { return chatEvent(runId, "error", {}, sessionKey()); },
         "OpenClaw 返回错误"},
        {"chat error with an error object",
         [&](const QJsonObject&, const QString& runId) {
             // The message inside an error object is trimmed before it is shown.
             return QJsonObject{{"type", "event"},
                                {"event", "chat"},
                                {"payload", QJsonObject{{"runId", runId},
                                                        {"state", "error"},
                                                        {"error", QJsonObject{{"message", "  quota used up "}}}}}};
         },
         "quota used up"},
        {"lifecycle stream in an error state",
         [&](const QJsonObject&, const QString& runId) {
             // A lifecycle event in a failed state ends the run as an error.
             return QJsonObject{
                 {"type", "event"},
                 {"event", "agent"},
                 {"payload", QJsonObject{{"runId", runId}, {"stream", "lifecycle"}, {"state", "failed"}}}};
         },
         "OpenClaw 返回错误"},
        {"the outcome response after the acceptance",
         [&](const QJsonObject& request, const QString&) {
             // A failed response after the acceptance is the run's outcome; its message becomes
             // the error text.
             return response(request, QJsonObject{{"code", "UNAVAILABLE"}, {"message", "model unavailable"}}, false);
         },
         "model unavailable"},
    };
    auto client = connectedClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run = RunRecorder();
        const QJsonObject request = sendAndReceive(*client, QStringLiteral("hi"));
        const QString runId = request.value("params").toObject().value("idempotencyKey").toString();
        // Waiting here ensures the acceptance is processed first, so the failure arrives as a
        // second answer to the same request.
        settle(100);  // the acceptance has arrived
        gateway.sendFrame(c.frame(request, runId));
        ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
        EXPECT_EQ(run.errors, QStringList{c.error});
        EXPECT_TRUE(run.completions.isEmpty());
        EXPECT_FALSE(client->activeChat());
        EXPECT_TRUE(client->pendingRequests().isEmpty());
    }
    // A lifecycle end is not an outcome.
    run = RunRecorder();
    const QString runId =
        sendAndReceive(*client, QStringLiteral("hi")).value("params").toObject().value("idempotencyKey").toString();
    // A lifecycle event in the final state must leave the run open.
    gateway.sendFrame({{"type", "event"},
                       {"event", "agent"},
                       {"payload", QJsonObject{{"runId", runId}, {"stream", "lifecycle"}, {"state", "final"}}}});
    settle();
    EXPECT_FALSE(run.ended());
}

// The run is the one the gateway tied to the request: the id its answer names, or the
// idempotency key sent. The gateway sends the events of every run of the session to every
// connection; another run's events wait for that answer and are then dropped, never shown.
TEST_F(OpenClawClientRunTest, OnlyTheRunTheGatewayTiedToTheRequestIsFollowed) {
    acceptRequests = false;
    auto client = connectedClient();
    const QJsonObject first = sendAndReceive(*client, QStringLiteral("one"));
    // Both events arrive before the gateway has named the run, so they are held rather than shown.
    gateway.sendFrame(chatEvent("someone-elses-run", "delta", "not yours", sessionKey()));
    gateway.sendFrame(chatEvent("server-run", "delta", "yours", sessionKey()));
    settle();
    EXPECT_TRUE(run.progress.isEmpty());
    // Once the answer names server-run, the held "yours" event is replayed and the other run's
    // event is dropped.
    gateway.sendFrame(response(first, QJsonObject{{"status", "accepted"}, {"runId", "server-run"}}));
    ASSERT_TRUE(waitUntil([&] { return !run.progress.isEmpty(); }));
    EXPECT_EQ(run.progress, QStringList{"yours"});
    EXPECT_EQ(client->activeChat()->runId, QStringLiteral("server-run"));
    gateway.sendFrame(chatEvent("someone-elses-run", "delta", "not yours either", sessionKey()));
    settle();
    EXPECT_EQ(run.progress, QStringList{"yours"});

    // A stop tells the gateway before the socket closes: a closed socket alone leaves the run going.
    // The gateway drops a request whose connection has closed, so the socket stays until the
    // answer; the client is done with it at once.
    EXPECT_TRUE(client->cancelActiveChat());
    // The client reports disconnected at once, while the socket itself stays open until the abort
    // is answered.
    EXPECT_EQ(client->connectionState(), OpenClawClient::ConnectionState::disconnected());
    ASSERT_TRUE(waitUntil([&] { return gateway.framesWithMethod("chat.abort").size() == 1; }));
    const QJsonObject abort = gateway.framesWithMethod("chat.abort").first();
    // The abort names the session and the run id the gateway gave, not the idempotency key.
    EXPECT_EQ(abort.value("params").toObject(), (QJsonObject{{"sessionKey", sessionKey()}, {"runId", "server-run"}}));
    settle();
    EXPECT_EQ(gateway.openConnections(), 1);
    gateway.sendFrame(response(abort, QJsonObject{{"ok", true}, {"aborted", true}}));
    ASSERT_TRUE(waitUntil([&] { return gateway.openConnections() == 0; }));
    // 1001 is the WebSocket "going away" close code.
    EXPECT_EQ(gateway.clientCloseCodes().value(0), 1001);
    // The client reconnects after the stop, so the next send can proceed.
    ASSERT_TRUE(await(client->waitUntilConnected(5000)));

    // Unanswered yet, the next run is known by its idempotency key; the stopped run's late
    // events are not its.
    RunRecorder second;
    ASSERT_TRUE(await(second.send(*client, QStringLiteral("two"))));
    ASSERT_TRUE(waitUntil([&] { return gateway.framesWithMethod("agent").size() == 2; }));
    const QString secondKey =
        gateway.framesWithMethod("agent").last().value("params").toObject().value("idempotencyKey").toString();
    // Events of the stopped run, server-run, do not reach the new run, which is identified by its
    // idempotency key.
    gateway.sendFrame(chatEvent("server-run", "delta", "old reply", sessionKey()));
    gateway.sendFrame(chatEvent(secondKey, "delta", "new reply", sessionKey()));
    ASSERT_TRUE(waitUntil([&] { return !second.progress.isEmpty(); }));
    EXPECT_EQ(second.progress, QStringList{"new reply"});
    EXPECT_EQ(run.progress, QStringList{"yours"});
    // No second abort is sent; the earlier stop produced exactly one.
    EXPECT_EQ(gateway.framesWithMethod("chat.abort").size(), 1);
}

TEST_F(OpenClawClientRunTest, AFinalWithoutTextIsCompletedFromTheTranscript) {
    auto client = connectedClient();
    const QString runId =
        sendAndReceive(*client, QStringLiteral("hi")).value("params").toObject().value("idempotencyKey").toString();
    // The transcript entry below is stamped 5 ms after the run started, so it counts as this run's
    // reply.
    const qint64 started = client->activeChat()->startedAtMs;
    gateway.sendFrame(chatEvent(runId, "final", {}, sessionKey()));
    // A final event without text does not end the run. It starts the transcript fallback, which
    // polls for the reply.
    ASSERT_TRUE(waitUntil([&] { return client->isTranscriptFallbackRunning(); }));
    EXPECT_FALSE(run.ended());

    // The reply shows up in the transcript a little later.
    const QByteArray lines =
        QJsonDocument(
            QJsonObject{{"type", "message"},
                        {"message",
                         QJsonObject{{"role", "assistant"},
                                     {"timestamp", double(started + 5)},
                                     {"content", QJsonArray{QJsonObject{{"type", "text"},
                                                                        {"text", "<final>From the file</final>"}}}}}}})
            .toJson(QJsonDocument::Compact);
    // The index file maps the session key to session id s1, which names the transcript file. The
    // reply is read from there, with the final tags stripped.
    env.writeHomeFile(".openclaw/agents/main/sessions/s1.jsonl", lines + "\n");
    env.writeHomeFile(".openclaw/agents/main/sessions/sessions.json",
                      QJsonDocument(QJsonObject{{sessionKey(), QJsonObject{{"sessionId", "s1"}}}}).toJson());
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    EXPECT_EQ(run.completions, QList<Completion>{Completion({"From the file", std::nullopt})});
    EXPECT_EQ(run.progress, QStringList{"From the file"});
    EXPECT_FALSE(client->isTranscriptFallbackRunning());
}

TEST_F(OpenClawClientRunTest, ADeferredRunWithoutATranscriptFailsAfterTheLimit) {
    // A cloud gateway: its configuration comes at run time and its transcript is elsewhere.
    env.writeHomeFile(".openclaw/openclaw.json", kImageConfig.toUtf8());
    OpenClawClient::Options options = env.options();
    options.deferredRunLimitMs = 600;
    OpenClawClient client(options);
    // A configuration object and a name are passed here, marking the gateway as a cloud gateway.
    client.setActiveGateway(gateway.address(), QJsonObject{{"gateway", QJsonObject{}}}, QStringLiteral("cloud"));
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return client.connectionState() == OpenClawClient::ConnectionState::connected(); }));
    const QJsonObject request = sendAndReceive(client, QStringLiteral("hi"));
    const QString runId = request.value("params").toObject().value("idempotencyKey").toString();

    // A "completed" answer with no text clears the pending request but leaves the run open,
    // waiting for the deferred deadline.
    gateway.sendFrame(response(request, QJsonObject{{"status", "completed"}}));
    ASSERT_TRUE(waitUntil([&] { return client.pendingRequests().isEmpty(); }));
    ASSERT_TRUE(client.activeChat());
    EXPECT_FALSE(client.isTranscriptFallbackRunning());
    // A second empty final does not move the deadline: the run has ended when a timer due after
    // the first deadline and before a moved one fires (timers fire in the order they are due,
    // however late a loaded machine runs them).
    QThread::msleep(200);
    gateway.sendFrame(chatEvent(runId, "final", {}, "agent:main:main"));
    std::optional<bool> endedBeforeAMovedDeadline;
    // Worked numbers: if the deadline runs from the answer at time t, it falls at t+600. This
    // check fires at about t+200+500 = t+700. A deadline moved by the second final would fall near
    // t+800, so at t+700 the run must already have ended.
    QTimer::singleShot(options.deferredRunLimitMs - 100, Qt::PreciseTimer, &client,
                       [&] { endedBeforeAMovedDeadline = run.ended(); });
    ASSERT_TRUE(waitUntil([&] { return endedBeforeAMovedDeadline.has_value(); }));
    EXPECT_TRUE(*endedBeforeAMovedDeadline);
    ASSERT_TRUE(waitUntil([&] { return run.ended(); }));
    // The error text given when the deferred limit runs out.
    EXPECT_EQ(run.errors, QStringList{QStringLiteral("OpenClaw 响应超时，请稍后重试。")});
    EXPECT_FALSE(client.activeChat());
}

// Until the gateway answers the request, at most 256 events wait, the newest: a gateway that
// never answers cannot fill the memory. A run's text arrives whole in each event, so what
// stays is its latest text.
TEST_F(OpenClawClientRunTest, AtMost256EventsWaitForTheAnswerTheNewest) {
    acceptRequests = false;
    auto client = connectedClient();
    const QJsonObject request = sendAndReceive(*client, QStringLiteral("one"));
    // The first held event. Counting the 256 other events and the "Hello" event, 258 events wait
    // in total, so the two oldest are dropped, "He" among them.
    gateway.sendFrame(chatEvent("server-run", "delta", "He", sessionKey()));
    for (int i = 0; i < 256; ++i)
        gateway.sendFrame(chatEvent(QStringLiteral("other-run-%1").arg(i), "delta", "not yours", sessionKey()));
    gateway.sendFrame(chatEvent("server-run", "delta", "Hello", sessionKey()));
    gateway.sendFrame(response(request, QJsonObject{{"status", "accepted"}, {"runId", "server-run"}}));
    ASSERT_TRUE(waitUntil([&] { return client->activeChat() && client->activeChat()->runId == "server-run"; }));
    ASSERT_TRUE(waitUntil([&] { return !run.progress.isEmpty(); }));
    // The oldest event (the first text) was let go; its successor came through.
    EXPECT_EQ(run.progress, QStringList{"Hello"});
}

}  // namespace
