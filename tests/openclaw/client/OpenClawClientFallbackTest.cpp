// The two roads around a run's missing text: the gateway's transcript files (read
// from fixtures: current gateways keep sessions in their own database) and the HTTP
// responses endpoint (a scripted HTTP peer here; the real one in the run integration test).
#include "ClientTestSupport.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Response = ScriptedHttpServer::Response;

// Each call yields one compact JSON line of type "message" that wraps role, a numeric timestamp
// and content, ending in a newline so that concatenated calls form a JSONL transcript.
QByteArray line(const char* role, qint64 timestamp, const QJsonArray& content) {
    const QJsonObject message{{"role", role}, {"timestamp", double(timestamp)}, {"content", content}};
    return QJsonDocument(QJsonObject{{"type", "message"}, {"message", message}}).toJson(QJsonDocument::Compact) + "\n";
}

// A content array with a single text part, the shape the transcript reader takes text from.
QJsonArray text(const char* value) {
    return {QJsonObject{{"type", "text"}, {"text", value}}};
}

// The transcript holds a reply before the run (50), the user's question (120), the expected reply
// (130), a later tool call with no text part (140) and a later entry whose timestamp is a string
// with no content (150). Since "the reply" is expected, neither later entry counts, and the
// leading reply marker is expected to be stripped.
TEST(OpenClawTranscriptTest, TheNewestReplyOfTheRunIsReadOnlyFromTheAgentsSessionsFolder) {
    ClientEnvironment env;
    OpenClawClient client(env.options());
    const QString key = QStringLiteral("agent:ops:zumvel-1");
    const QString sessions = QStringLiteral(".openclaw/agents/ops/sessions/");
    env.writeHomeFile(sessions + "t.jsonl",
                      line("assistant", 50, text("before the run")) + line("user", 120, text("question")) +
                          line("assistant", 130, text("[[reply_to_current]] the reply")) +
                          line("assistant", 140, QJsonArray{QJsonObject{{"type", "toolCall"}, {"name", "x"}}}) +
                          "{\"type\":\"message\",\"message\":{\"role\":\"assistant\",\"timestamp\":\"150\"}}\n");
    // A transcript outside the agent's sessions folder; each escaping case below aims at it and
    // must read nothing.
    env.writeHomeFile(".openclaw/secret.jsonl", line("assistant", 200, text("not ours")));

    struct Case {
        const char* name;
        QJsonObject entry;
        std::optional<QString> reply;
    };
    const QString outside = QDir(env.home()).filePath(".openclaw/secret.jsonl");
    // Cases cover how sessions.json names the transcript: sessionFile wins over sessionId, a blank
    // sessionFile falls back to the id (with ".jsonl" added), and any path or id that leaves the
    // sessions folder yields no text.
    const QList<Case> cases = {
        {"session id beside the sessions file", {{"sessionId", "t"}}, "the reply"},
        {"session file wins over the id", {{"sessionFile", "t.jsonl"}, {"sessionId", "none"}}, "the reply"},
        {"blank session file falls back to the id", {{"sessionFile", "  "}, {"sessionId", "t"}}, "the reply"},
        {"absolute path inside", {{"sessionFile", QDir(env.home()).filePath(sessions + "t.jsonl")}}, "the reply"},
        {"relative path climbing out", {{"sessionFile", "../../../secret.jsonl"}}, std::nullopt},
        {"absolute path outside", {{"sessionFile", outside}}, std::nullopt},
        {"id climbing out", {{"sessionId", "../../../secret"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten before each read, so every case sees only its own entry; the run start of 100
        // admits the reply at 130.
        env.writeHomeFile(sessions + "sessions.json", QJsonDocument(QJsonObject{{key, c.entry}}).toJson());
        EXPECT_EQ(client.latestAssistantTranscriptText(key, 100), c.reply);
    }
    // A link inside the folder that points out of it is refused too.
    ASSERT_TRUE(QFile::link(outside, QDir(env.home()).filePath(sessions + "link.jsonl")));
    // Points the entry at the symbolic link whose target is outside the folder.
    env.writeHomeFile(sessions + "sessions.json",
                      QJsonDocument(QJsonObject{{key, QJsonObject{{"sessionFile", "link.jsonl"}}}}).toJson());
    EXPECT_EQ(client.latestAssistantTranscriptText(key, 100), std::nullopt);
    // Replies older than the run do not count.
    env.writeHomeFile(sessions + "sessions.json",
                      QJsonDocument(QJsonObject{{key, QJsonObject{{"sessionId", "t"}}}}).toJson());
    // A run start of 131 is later than the reply at 130, so nothing is returned; with 100 the same
    // reply was returned.
    EXPECT_EQ(client.latestAssistantTranscriptText(key, 131), std::nullopt);
}

// The fixture starts a scripted HTTP peer in SetUp, and each test's client is pointed at it, so
// the responses request is answered by that peer's handler.
class OpenClawResponsesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(http.listen()); }

    // A client whose gateway is the scripted HTTP peer, with a recorded run.
    std::unique_ptr<RecordingClient> clientWithRun(const QString& token) {
        auto client = std::make_unique<RecordingClient>(env.options());
        QJsonObject config{{"gateway", QJsonObject{{"auth", QJsonObject{{"token", token}}}}}};
        // The token is passed through the config object, not the options; an empty config token is
        // tested at the end of the second test.
        EXPECT_TRUE(client->setActiveGateway(QStringLiteral("127.0.0.1:%1").arg(http.port()), config, std::nullopt));
        // A fixed session ID, so the session-key header checked below is known:
        // "agent:main:zumvel-" followed by this UUID.
        client->setBoundChatSessionID(QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}")));
        OpenClawClient::ActiveChat chat = run.activeChat(QStringLiteral("run-1"));
        // Marks the run as sent through the responses endpoint, so the HTTP answer completes or
        // fails this run.
        chat.viaResponsesEndpoint = true;
        client->setActiveChat(chat);
        return client;
    }

    static ChatAttachment attachment(ChatAttachment::Kind kind, const QString& name, const QByteArray& data) {
        ChatAttachment result;
        result.kind = kind;
        result.fileName = name;
        // Only image and file kinds are used, so the MIME type follows from the kind alone.
        result.mimeType = kind == ChatAttachment::Kind::image ? "image/png" : "application/pdf";
        result.data = data;
        return result;
    }

    ClientEnvironment env;
    ScriptedHttpServer http;
    RunRecorder run;
};

TEST_F(OpenClawResponsesTest, EndpointAndContentParts) {
    // The scheme maps ws to http and wss to https, host and port are kept, and "v1/responses" is
    // appended to any existing path: "/gw/" becomes "/gw/v1/responses".
    EXPECT_EQ(OpenClawClient::responsesEndpointURL(QUrl("ws://127.0.0.1:18789")),
              QUrl("http://127.0.0.1:18789/v1/responses"));
    EXPECT_EQ(OpenClawClient::responsesEndpointURL(QUrl("wss://10.0.0.5:8443/gw/")),
              QUrl("https://10.0.0.5:8443/gw/v1/responses"));
    // Empty text produces no input_text part, so only the two attachment parts appear, in order.
    const QJsonArray parts =
        OpenClawClient::responsesInputContent("", {attachment(ChatAttachment::Kind::image, "a.png", "img"),
                                                   attachment(ChatAttachment::Kind::file, "b.pdf", "pdf")});
    // Data is base64: "img" becomes "aW1n" and "pdf" becomes "cGRm"; only the file part carries a
    // filename.
    EXPECT_EQ(
        parts,
        (QJsonArray{
            QJsonObject{{"type", "input_image"},
                        {"source", QJsonObject{{"type", "base64"}, {"media_type", "image/png"}, {"data", "aW1n"}}}},
            QJsonObject{
                {"type", "input_file"},
                {"source",
                 QJsonObject{
                     {"type", "base64"}, {"media_type", "application/pdf"}, {"data", "cGRm"}, {"filename", "b.pdf"}}}},
        }));
}

TEST_F(OpenClawResponsesTest, TheRequestAndWhatEachAnswerDoesToTheRun) {
    struct Case {
        const char* name;
        Response response;
        std::optional<QString> reply;  // none: the run fails with `error`
        QString error;
    };
    // Two output_text parts, " A " and "B", are trimmed and joined with a blank line into
    // "A\n\nB"; the refusal item between them adds nothing.
    const QByteArray twoItems = R"({"output":[{"content":[{"type":"output_text","text":" A "}]},
        {"content":[{"type":"refusal","text":"x"}]},{"content":[{"type":"output_text","text":"B"}]}]})";
    // Failures prefer an error.message, then the trimmed body text, and only for a blank body the
    // status code; a 200 without output text, or without JSON, fails as unparseable.
    const QList<Case> cases = {
        {"two output items", Response::json(200, twoItems), "A\n\nB", {}},
        {"no output text", Response::json(200, R"({"output":[]})"), std::nullopt, "OpenClaw 未返回可解析内容"},
        {"not JSON", Response::text(200, "hello"), std::nullopt, "OpenClaw 未返回可解析内容"},
        {"error object", Response::json(500, R"({"error":{"message":" broken "}})"), std::nullopt, "broken"},
        {"blank body", Response::text(502, "  "), std::nullopt, "OpenClaw 请求失败（502）"},
        {"plain text", Response::text(404, " Not Found \n"), std::nullopt, "Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, so completions and errors from earlier cases do not
        // carry over.
        run = RunRecorder();
        http.setHandler([&](const auto&) { return c.response; });
        // The token " tok " is trimmed: the request checked after the loop carries "Bearer tok".
        auto client = clientWithRun(QStringLiteral(" tok "));
        await(client->sendResponsesRequest("read it", {attachment(ChatAttachment::Kind::file, "b.pdf", "pdf")},
                                           QStringLiteral("run-1")));
        if (c.reply) {
            EXPECT_EQ(run.completions, QList<RunRecorder::Completion>{RunRecorder::Completion({*c.reply, {}})});
            EXPECT_EQ(run.progress, QStringList{*c.reply});
        } else {
            EXPECT_EQ(run.errors, QStringList{c.error});
        }
        // Success or failure alike, the answer ends the run and clears the active chat.
        EXPECT_FALSE(client->activeChat());
    }
    // Every case sends the same request, so checking the last one covers them all.
    const ScriptedHttpServer::Request& request = http.requests().last();
    EXPECT_EQ(request.target, QByteArray("/v1/responses"));
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer tok"));
    EXPECT_EQ(request.header("x-openclaw-session-key"),
              QByteArray("agent:main:zumvel-11111111-2222-3333-4444-555555555555"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model"), QJsonValue("agent:main"));
    EXPECT_EQ(body.value("stream"), QJsonValue(false));
    const QJsonObject input = body.value("input").toArray().first().toObject();
    EXPECT_EQ(input.value("content").toArray().first(),
              QJsonValue(QJsonObject{{"type", "input_text"}, {"text", "read it"}}));

    // Without a token no Authorization header; a run cancelled meanwhile hears nothing.
    run = RunRecorder();
    http.setHandler([](const auto&) {
        return Response::json(200, R"({"output":[{"content":[{"type":"output_text","text":"late"}]}]})");
    });
    // A token of only spaces counts as none, so no authorization header is sent.
    auto client = clientWithRun(QStringLiteral("   "));
    auto pending = client->sendResponsesRequest("x", {}, QStringLiteral("run-1"));
    // The run is cancelled before the answer arrives, so the late reply must reach neither a
    // completion nor an error.
    client->cancelActiveChat();
    await(std::move(pending));
    EXPECT_FALSE(run.ended());
    EXPECT_FALSE(http.requests().last().headers.contains("authorization"));
}

}  // namespace
