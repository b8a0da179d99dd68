/*
 * Runs the real backend executable through BackendProcess against fake providers and checks, from
 * both ends, what it does with a chat: what it sends the provider, the events it streams back, and
 * the status and text of a plain chat. DialectTest repeats its tests for each of three provider
 * dialects, and ScriptedHttpServer stands in for providers that answer with arbitrary errors or
 * endless bodies. The provider's recorded requests show which chats reached it at all. The
 * remaining tests start the executable by hand to check its one startup line, its exit when the
 * port is taken, and its end when its parent is killed.
 */
#include "BackendProcess.h"
#include "FakeProviders.h"
#include "LoopbackFlood.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Dialect = FakeProvider::Dialect;

// Given to each BackendServerTest backend, so every chat below must carry it as a bearer token.
const QByteArray kToken = "per-launch-token-5b1e";

using TestSupport::waitUntil;

// Gives each parameterised instance a readable name; the final return is reached only for a value
// outside the enum.
std::string dialectName(Dialect dialect) {
    switch (dialect) {
        case Dialect::ChatCompletions:
            return "ChatCompletions";
        case Dialect::AnthropicMessages:
            return "AnthropicMessages";
        case Dialect::Ollama:
            return "Ollama";
    }
    return {};
}

class BackendServerTest : public ::testing::Test {
protected:
    // On a failed start the backend's standard error is printed with the assertion.
    void SetUp() override { ASSERT_TRUE(backend.start()) << backend.process().readAllStandardError().toStdString(); }

    BackendProcess backend{kToken};
};

class DialectTest : public BackendServerTest, public ::testing::WithParamInterface<Dialect> {
protected:
    void SetUp() override {
        BackendServerTest::SetUp();
        ASSERT_TRUE(provider.start());
    }

    // Built from the test's parameter, so each instance talks to a provider of its own dialect.
    FakeProvider provider{GetParam()};
};

// A streamed and a plain chat: reasoning before text, pieces in order, the request headers the provider needs.
TEST_P(DialectTest, StreamsReasoningAndTextAndAnswersPlainChat) {
    // Reasoning pieces come before the text, 5 ms apart, so the backend receives the answer in
    // several reads.
    provider.setScript({.reasoning = {"Let me ", "think."}, .text = {"Hel", "lo ", "世界"}, .pieceDelayMs = 5});

    const BackendProcess::Reply stream =
        backend.post("/chat/stream", BackendProcess::chatBody(provider.modelConfig()), kToken);
    ASSERT_EQ(stream.status, 200) << stream.body.toStdString();
    // The two reasoning deltas join in order: "Let me " and "think." give "Let me think.".
    EXPECT_EQ(stream.text("reasoning", "delta"), "Let me think.");
    EXPECT_EQ(stream.text("delta", "delta"), "Hello 世界");
    ASSERT_FALSE(stream.events.isEmpty());
    // The first event is reasoning, so reasoning reaches the client before any text.
    EXPECT_EQ(stream.events.first().name, "reasoning");
    EXPECT_EQ(stream.events.last().name, "final");
    EXPECT_EQ(stream.events.last().data.value("text").toString(), "Hello 世界");
    EXPECT_EQ(stream.text("error", "error"), "");

    const BackendProcess::Reply plain = backend.post("/chat", BackendProcess::chatBody(provider.modelConfig()), kToken);
    ASSERT_EQ(plain.status, 200) << plain.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(plain.body).object(), (QJsonObject{{"markdown", "Hello 世界"}}));

    // One provider request per chat; the last one, from the plain /chat, also asks the provider to
    // stream.
    ASSERT_EQ(provider.requests().size(), 2);
    const ScriptedHttpServer::Request& sent = provider.requests().first();
    const QJsonObject json = provider.lastRequestJson();
    EXPECT_EQ(json.value("model").toString(), "test-model");
    EXPECT_TRUE(json.value("stream").toBool());
    // This dialect carries the key in x-api-key with a version header and no authorization header,
    // and needs a positive max_tokens.
    if (GetParam() == Dialect::AnthropicMessages) {
        EXPECT_EQ(sent.header("x-api-key"), "sk-test-key");
        EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
        EXPECT_TRUE(sent.header("authorization").isEmpty());
        EXPECT_GT(json.value("max_tokens").toInt(), 0);
    } else {
        EXPECT_EQ(sent.header("authorization"), "Bearer sk-test-key");
    }

    // The log has counts and statuses, never the key or the conversation.
    QByteArray log;
    // Standard error arrives on its own time, so it is gathered until both chats have logged their
    // [ChatExchange] line.
    EXPECT_TRUE(waitUntil([&] {
        log += backend.process().readAllStandardError();
        return log.count("[ChatExchange]") == 2;
    }));
    EXPECT_FALSE(log.contains("sk-test-key"));
    EXPECT_FALSE(log.contains("Hello"));
}

// Provider errors, a stream cut off midway and a provider that cannot be reached: an error event on the
// stream, a non-2xx status with the message on the plain chat, never an empty success.
TEST_P(DialectTest, ProviderFailuresBecomeErrors) {
    struct Case {
        const char* name;
        FakeProvider::Script script;
        bool stopProvider;
        int status;
        // Sent as the provider's failure; in the two table entries with a status, the expected
        // text is that message in the backend's sentence.
        QString message;  // expected exactly, or empty: any non-empty message
    };
    // "dropped" has the provider cut the connection after two of three pieces; "unreachable" has
    // nobody listening at its address; both come back as 502.
    const QList<Case> cases = {
        {"http 429",
         {.errorStatus = 429, .errorMessage = "Rate limit reached for requests"},
         false,
         429,
         "模型服务返回错误：HTTP 429 Too Many Requests：Rate limit reached for requests"},
        {"http 401",
         {.errorStatus = 401, .errorMessage = "Invalid API key"},
         false,
         401,
         "模型服务返回错误：HTTP 401 Unauthorized：Invalid API key。请检查模型配置的 API Key"},
        {"dropped", {.text = {"partial ", "reply ", "never sent"}, .dropAfterPieces = 2}, false, 502, {}},
        {"unreachable", {.text = {"x"}}, true, 502, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider target(GetParam());
        ASSERT_TRUE(target.start());
        target.setScript(c.script);
        const QJsonObject config = target.modelConfig();
        // modelConfig has already captured the address, so closing the listener leaves the backend
        // pointing at a port where nothing answers.
        if (c.stopProvider)
            target.server().close();

        const BackendProcess::Reply stream = backend.post("/chat/stream", BackendProcess::chatBody(config), kToken);
        // The stream still answers 200; the failure arrives as its last event, an "error" with a
        // status.
        ASSERT_EQ(stream.status, 200);
        ASSERT_FALSE(stream.events.isEmpty());
        const BackendProcess::Event last = stream.events.last();
        EXPECT_EQ(last.name, "error");
        EXPECT_EQ(last.data.value("status").toInt(), c.status);
        const QString streamMessage = last.data.value("error").toString();
        EXPECT_FALSE(streamMessage.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(streamMessage, c.message);
        }
        // A failed chat ends without any final event.
        EXPECT_EQ(stream.text("final", "text"), "");
        if (QByteArray(c.name) == "dropped") {
            // The two pieces sent before the cut reach the client: "partial " and "reply ".
            EXPECT_EQ(stream.text("delta", "delta"), "partial reply ");
        }

        // The plain chat answers with the provider's status and the message as its whole body.
        const BackendProcess::Reply plain = backend.post("/chat", BackendProcess::chatBody(config), kToken);
        EXPECT_EQ(plain.status, c.status);
        EXPECT_FALSE(plain.body.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(QString::fromUtf8(plain.body), c.message);
        }
    }
}

// What the provider receives: earlier turns first, then one user turn with the quote, the files
// (text inlined, binary described) and the question, and the image in the dialect's own form.
TEST_P(DialectTest, SendsThePromptLayout) {
    provider.setScript({.text = {"ok"}});
    const QByteArray png("\x89PNG\r\n\x1a\nfake", 12);
    // These replace the question and the three arrays of chatBody and add a quoted passage; the
    // last earlier turn holds only blanks.
    const QJsonObject extra{
        {"question", "What does it mean?"},
        {"clipboard_text", "Quoted passage"},
        {"conversation_turns", QJsonArray{QJsonObject{{"role", "user"}, {"text", "Earlier question"}},
                                          QJsonObject{{"role", "assistant"}, {"text", "Earlier answer"}},
                                          QJsonObject{{"role", "user"}, {"text", "  "}}}},
        {"images", QJsonArray{QJsonObject{{"mime_type", "image/png"}, {"data_base64", QString(png.toBase64())}}}},
        {"files", QJsonArray{QJsonObject{{"mime_type", "text/markdown"},
                                         {"file_name", "notes.md"},
                                         {"data_base64", QString(QByteArray("# Notes\nline").toBase64())}},
                             QJsonObject{{"mime_type", "application/octet-stream"},
                                         {"file_name", "report.bin"},
                                         {"data_base64", QString(QByteArray("\x01\x00\x02\x03\x04", 5).toBase64())}}}},
    };
    const BackendProcess::Reply reply =
        backend.post("/chat", BackendProcess::chatBody(provider.modelConfig(), extra), kToken);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();

    // Quote, files and question each form a block, separated by a blank line. The binary file is
    // described, not inlined, and its "5 bytes" comes from building its content with an explicit
    // length of 5, which keeps the zero byte inside it.
    const QString expectedText = QStringLiteral(
        "<quote>\nQuoted passage\n</quote>\n\n"
        "<file name=\"notes.md\" type=\"text/markdown\">\n# Notes\nline\n</file>\n\n"
        "<file name=\"report.bin\" type=\"application/octet-stream\" size=\"5 bytes\">\n"
        "(binary file: content not included)\n</file>\n\n"
        "What does it mean?");
    const QString imageBase64 = QString(png.toBase64());
    const QJsonArray messages = provider.lastRequestJson().value("messages").toArray();
    // Three messages: the two earlier turns and the new user turn; the turn of blanks is left out.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{"role", "user"}, {"content", "Earlier question"}}));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "assistant"}, {"content", "Earlier answer"}}));
    const QJsonObject user = messages[2].toObject();
    EXPECT_EQ(user.value("role").toString(), "user");
    // The image takes each dialect's own form: after the text as a data URL, before the text as a
    // base64 source, or as raw base64 in a separate images array beside a plain string content.
    switch (GetParam()) {
        case Dialect::ChatCompletions:
            EXPECT_EQ(
                user.value("content").toArray(),
                (QJsonArray{QJsonObject{{"type", "text"}, {"text", expectedText}},
                            QJsonObject{{"type", "image_url"},
                                        {"image_url", QJsonObject{{"url", "data:image/png;base64," + imageBase64}}}}}));
            break;
        case Dialect::AnthropicMessages:
            EXPECT_EQ(
                user.value("content").toArray(),
                (QJsonArray{
                    QJsonObject{{"type", "image"},
                                {"source",
                                 QJsonObject{{"type", "base64"}, {"media_type", "image/png"}, {"data", imageBase64}}}},
                    QJsonObject{{"type", "text"}, {"text", expectedText}}}));
            break;
        case Dialect::Ollama:
            EXPECT_EQ(user.value("content").toString(), expectedText);
            EXPECT_EQ(user.value("images").toArray(), QJsonArray{imageBase64});
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, DialectTest,
                         ::testing::Values(Dialect::ChatCompletions, Dialect::AnthropicMessages, Dialect::Ollama),
                         [](const auto& info) { return dialectName(info.param); });

TEST_F(BackendServerTest, ReadsReasoningFromTheReasoningMember) {
    FakeProvider provider(Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    // The provider puts its reasoning under a member named "reasoning", and the backend still
    // streams it as reasoning.
    provider.setScript({.reasoning = {"hmm"}, .text = {"ok"}, .reasoningField = "reasoning"});
    const BackendProcess::Reply reply =
        backend.post("/chat/stream", BackendProcess::chatBody(provider.modelConfig()), kToken);
    EXPECT_EQ(reply.text("reasoning", "delta"), "hmm");
    EXPECT_EQ(reply.text("final", "text"), "ok");
}

TEST_F(BackendServerTest, MalformedBodiesGet400) {
    FakeProvider provider(Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    // Not JSON, an array, a question that is a number, turns as an object, no model configuration,
    // and an image whose data is not base64.
    const QList<QByteArray> bodies = {
        "{not json",
        "[1, 2]",
        R"({"question": 7})",
        R"({"question": "Hi", "conversation_turns": {}})",
        R"({"question": "Hi"})",
        BackendProcess::chatBody(
            provider.modelConfig(),
            {{"images", QJsonArray{QJsonObject{{"mime_type", "image/png"}, {"data_base64", "@@not base64@@"}}}}}),
    };
    for (const QByteArray& body : bodies) {
        // Both paths refuse with 400 before any stream begins, so even /chat/stream has no 200
        // here.
        for (const QString& path : {QStringLiteral("/chat"), QStringLiteral("/chat/stream")}) {
            SCOPED_TRACE(path.toStdString() + " " + body.left(80).toStdString());
            const BackendProcess::Reply reply = backend.post(path, body, kToken);
            EXPECT_EQ(reply.status, 400);
            EXPECT_FALSE(reply.body.isEmpty());
        }
    }
    // Every malformed body is refused before the provider is called.
    EXPECT_TRUE(provider.requests().isEmpty());
}

// A well-formed chat whose model configuration the backend cannot use: the stream ends in an
// "error" event with the backend's reason and a status, which the application shows as they
// stand; the plain chat answers that status with the same reason.
TEST_F(BackendServerTest, AnUnusableModelConfigurationIsRefusedWithItsReason) {
    FakeProvider provider(Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    const QString schemeless = provider.baseUrl().mid(QStringLiteral("http://").size());
    struct Case {
        const char* member;
        QString value;
        QString reason;
    };
    const QList<Case> cases = {
        {"base_url", schemeless,
         QStringLiteral("模型配置的 base_url 必须以 http:// 或 https:// 开头（当前为“%1”）").arg(schemeless)},
        {"base_url", "file:///etc",
         QStringLiteral("模型配置的 base_url 必须以 http:// 或 https:// 开头（当前为“file:///etc”）")},
        {"api_key", "sk-1\r\nX-Injected: yes", QStringLiteral("模型配置的 api_key 含有控制字符")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        QJsonObject config = provider.modelConfig();
        config[c.member] = c.value;
        const BackendProcess::Reply stream = backend.post("/chat/stream", BackendProcess::chatBody(config), kToken);
        ASSERT_EQ(stream.status, 200);
        // Exactly one event: the refusal comes before any provider request.
        ASSERT_EQ(stream.events.size(), 1);
        EXPECT_EQ(stream.events.first().name, "error");
        EXPECT_EQ(stream.events.first().data, (QJsonObject{{"error", c.reason}, {"status", 400}}));

        const BackendProcess::Reply plain = backend.post("/chat", BackendProcess::chatBody(config), kToken);
        EXPECT_EQ(plain.status, 400);
        EXPECT_EQ(QString::fromUtf8(plain.body), c.reason);
    }
    EXPECT_TRUE(provider.requests().isEmpty());
}

// What the application passes on when a provider fails: the status and its reason in a sentence,
// with the provider's own JSON message when it sent one (the whole cut to a few hundred
// characters) and what to check for 404, 401 and 403; never the markup of an error page.
TEST_F(BackendServerTest, ProviderErrorsReadAsTheProvidersMessageOrASentence) {
    // An HTML error page; the expected text keeps only the status and its reason phrase, none of
    // the markup.
    const QByteArray nginxPage =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1>"
        "</center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n";
    const QString prefix = QStringLiteral("模型服务返回错误：HTTP ");
    const QString checkURL = QStringLiteral("请检查模型配置的 base_url 与模型名是否正确");
    const QString checkKey = QStringLiteral("请检查模型配置的 API Key");
    // A message of 400 characters, and the text with it cut so that the whole is 300 characters
    // as a reader counts them: a flag, an emoji with its skin tone or a family joined with
    // zero-width joiners is one character, kept whole or left out whole.
    const auto longBody = [](const QString& character) {
        return QJsonDocument(QJsonObject{{"error", QJsonObject{{"message", character.repeated(400)}}}})
            .toJson(QJsonDocument::Compact);
    };
    const auto longText = [](const QString& head, const QString& tail, const QString& character = "x") {
        // Fills up to 300 characters with the ellipsis counted as one: with head "模型服务返回错误：HTTP
        // 400 Bad Request：" of 30 characters and no tail, 300 − 30 − 0 − 1 = 269 x, then the
        // ellipsis.
        return head + character.repeated(300 - head.size() - tail.size() - 1) + QChar(0x2026) + tail;
    };
    // One letter with 3000 combining accents counts as one character, so it is left out whole and
    // the message ends after "Failed: " with the ellipsis.
    const QString zalgo = "a" + QString(3000, QChar(0x0301));
    struct Case {
        const char* name;
        int status;
        QByteArray contentType;
        QByteArray body;
        QString text;
    };
    // Where the message ends in "." or the ellipsis, the hint follows a space instead of "。". Runs
    // of blanks and line breaks collapse to one space, markup inside JSON is dropped like a page,
    // and an array holding one error is read as that error.
    const QList<Case> cases = {
        {"a proxy's page", 502, "text/html", nginxPage, prefix + "502 Bad Gateway"},
        {"a wrong path", 404, "text/plain", "Not Found", prefix + "404 Not Found。" + checkURL},
        {"a wrong path told in JSON", 404, "application/json", R"({"detail":"Not Found"})",
         prefix + "404 Not Found。" + checkURL},
        {"an unknown model", 404, "application/json",
         R"({"error":{"message":"The model `gpt-9` does not exist","type":"invalid_request_error"}})",
         prefix + "404 Not Found：The model `gpt-9` does not exist。" + checkURL},
        {"a wrong key", 401, "application/json",
         R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})",
         prefix + "401 Unauthorized：Incorrect API key provided. " + checkKey},
        {"a key without access", 403, "application/json", R"({"error":"access denied"})",
         prefix + "403 Forbidden：access denied。" + checkKey},
        {"a failing server", 500, "application/json", R"({"error":{"message":"model runner crashed"}})",
         prefix + "500 Internal Server Error：model runner crashed"},
        {"no body", 503, "text/plain", "", prefix + "503 Service Unavailable"},
        {"markup inside JSON", 500, "application/json",
         R"({"message":"<!DOCTYPE html><html><body>oops</body></html>"})", prefix + "500 Internal Server Error"},
        {"an array of one error", 429, "application/json",
         R"([{"error":{"code":429,"message":"Quota exceeded for this model.","status":"RESOURCE_EXHAUSTED"}}])",
         prefix + "429 Too Many Requests：Quota exceeded for this model."},
        {"detail", 422, "application/json", R"({"detail":"model  \n not supported"})",
         prefix + "422 Unprocessable Entity：model not supported"},
        {"a long message", 400, "application/json", longBody("x"), longText(prefix + "400 Bad Request：", {})},
        {"a long message and a hint", 401, "application/json", longBody("x"),
         longText(prefix + "401 Unauthorized：", " " + checkKey)},
        {"a long message of emoji", 400, "application/json", longBody("😀"),
         longText(prefix + "400 Bad Request：", {}, "😀")},
        {"a long message of flags", 400, "application/json", longBody("🇨🇳"),
         longText(prefix + "400 Bad Request：", {}, "🇨🇳")},
        {"a long message of skin tones and a hint", 403, "application/json", longBody("👍🏽"),
         longText(prefix + "403 Forbidden：", " " + checkKey, "👍🏽")},
        {"a long message of joined emoji", 500, "application/json", longBody("👨‍👩‍👧"),
         longText(prefix + "500 Internal Server Error：", {}, "👨‍👩‍👧")},
        {"a letter with endless accents", 400, "application/json",
         QJsonDocument(QJsonObject{{"error", "Failed: " + zalgo}}).toJson(QJsonDocument::Compact),
         prefix + "400 Bad Request：Failed: " + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A provider for this case only, answering every request with the case's status, content
        // type and body.
        ScriptedHttpServer provider([&c](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response response = ScriptedHttpServer::Response::text(c.status, c.body);
            response.headers = {{"Content-Type", c.contentType}};
            return response;
        });
        ASSERT_TRUE(provider.listen());
        const QJsonObject config{
            {"provider", "openai"}, {"api_key", "sk-test"}, {"base_url", provider.baseUrl() + "/v1"}, {"model", "m"}};

        const BackendProcess::Reply stream = backend.post("/chat/stream", BackendProcess::chatBody(config), kToken);
        ASSERT_FALSE(stream.events.isEmpty());
        EXPECT_EQ(stream.events.last().name, "error");
        // The error event holds exactly the sentence and the provider's status.
        EXPECT_EQ(stream.events.last().data, (QJsonObject{{"error", c.text}, {"status", c.status}}));

        const BackendProcess::Reply plain = backend.post("/chat", BackendProcess::chatBody(config), kToken);
        EXPECT_EQ(plain.status, c.status);
        EXPECT_EQ(QString::fromUtf8(plain.body), c.text);
    }
}

TEST(BackendServerTokenTest, ChatsNeedTheTokenHealthDoesNot) {
    FakeProvider provider(Dialect::Ollama);
    ASSERT_TRUE(provider.start());
    provider.setScript({.text = {"ok"}});
    const QByteArray body = BackendProcess::chatBody(provider.modelConfig());

    struct Case {
        QByteArray serverToken;
        QString path;
        QByteArray clientToken;
        int status;
    };
    const QList<Case> cases = {
        {kToken, "/chat", {}, 401},
        {kToken, "/chat/stream", {}, 401},
        {kToken, "/chat", "wrong-token", 401},
        {kToken, "/chat/stream", kToken + "x", 401},
        {kToken, "/chat", kToken, 200},
        {kToken, "/chat/stream", kToken, 200},
        {{}, "/chat", {}, 200},
        {{}, "/chat/stream", {}, 200},
    };
    // One backend started with the token and one without; without it, chats need none.
    std::map<QByteArray, std::unique_ptr<BackendProcess>> backends;
    for (const QByteArray& token : {kToken, QByteArray()}) {
        backends[token] = std::make_unique<BackendProcess>(token);
        ASSERT_TRUE(backends[token]->start());
        // Health answers {"ok":true} on both, token or not.
        const BackendProcess::Reply health = backends[token]->get("/health");
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(health.body).object(), (QJsonObject{{"ok", true}}));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE((c.path + " server token " + c.serverToken + " client token " + c.clientToken).toStdString());
        EXPECT_EQ(backends[c.serverToken]->post(c.path, body, c.clientToken).status, c.status);
    }
    // The four entries expecting 200; the four refused with 401 never reached the provider.
    EXPECT_EQ(provider.requests().size(), 4);  // refused requests never reach the provider
}

// The port is held by this test's own listener, so binding it must fail.
TEST(BackendServerStartTest, ExitsAtOnceWhenThePortIsTaken) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    process.start(BackendProcess::executablePath(),
                  {"--host", "127.0.0.1", "--port", QString::number(taken.serverPort())});
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_LT(clock.elapsed(), 10000);  // at once, not after retries: with room for a loaded machine
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    // The failed start prints no listening line, so a launcher reading it gets no port.
    EXPECT_FALSE(process.readAllStandardOutput().contains("listening"));
}

// Given port 0, the backend binds one the system picks and names it.
TEST(BackendServerStartTest, WritesOneListeningLineForTheBoundPort) {
    QProcess process;
    process.start(BackendProcess::executablePath(), {"--host", "127.0.0.1", "--port", "0"});
    // Also stops waiting when the process ends, so a backend that fails at once fails the
    // assertion below instead of the wait.
    ASSERT_TRUE(waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }));
    const QByteArray line = process.readLine();
    ASSERT_TRUE(line.startsWith("listening ") && line.endsWith("\n")) << line.toStdString();
    // Trimmed to drop the newline before the number is parsed.
    const quint16 port = line.mid(10).trimmed().toUShort();
    ASSERT_NE(port, 0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(10000)) << "port " << port;
    process.kill();
    process.waitForFinished(3000);
    // After the kill, standard output holds nothing past the one line already read.
    EXPECT_EQ(process.readAllStandardOutput(), "");  // nothing else on standard output
}

// An error body that never ends (a broken proxy, a misbehaving server) is read up to its limit:
// the call then ends with the error, and the backend stops reading the provider's connection.
TEST_F(BackendServerTest, AnEndlessErrorBodyEndsTheCallAtItsLimit) {
    // A 500 whose chunked body never ends: "<html><body>" first, then 16 KiB of "x" for every
    // later offset.
    ScriptedHttpServer provider([](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Response response;
        response.status = 500;
        response.headers = {{"Content-Type", "text/html"}};
        response.chunked = true;
        response.source = [](qint64 offset) {
            return offset == 0 ? QByteArray("<html><body>") : QByteArray(16 * 1024, 'x');
        };
        return response;
    });
    ASSERT_TRUE(provider.listen());
    const QJsonObject config{
        {"provider", "openai"}, {"api_key", "sk-test"}, {"base_url", provider.baseUrl() + "/v1"}, {"model", "m"}};

    QElapsedTimer clock;
    clock.start();
    const BackendProcess::Reply stream =
        backend.post("/chat/stream", BackendProcess::chatBody(config), kToken, 10000);
    ASSERT_EQ(stream.status, 200);
    ASSERT_FALSE(stream.events.isEmpty()) << "no event within 10 s";
    EXPECT_EQ(stream.events.last().name, "error");
    // The body was markup, so the sentence has only the status and its reason phrase.
    EXPECT_EQ(stream.events.last().data,
              (QJsonObject{{"error", QStringLiteral("模型服务返回错误：HTTP 500 Internal Server Error")}, {"status", 500}}));
    // The provider sees its connection closed, and the backend reads no more of it.
    EXPECT_TRUE(waitUntil([&] { return provider.abandonedResponses() == 1; }, 5000));
    // Measured once the provider has seen its connection dropped, so the backend should read
    // nothing more from it.
    const qint64 pid = backend.process().processId();
    const qint64 readBefore = bytesReadBy(pid);
    const qint64 cpuBefore = cpuTimeOf(pid);
    // A health round trip, a moment later: what the backend read meanwhile is that request.
    QElapsedTimer pause;
    pause.start();
    // A pause of 500 ms that keeps the event loop running.
    waitUntil([&] { return pause.elapsed() >= 500; }, 1000);
    EXPECT_EQ(backend.get("/health").status, 200);
    // A health request and its answer stay far below 64 KiB; reading more would mean the
    // provider's body was still coming in.
    EXPECT_LT(bytesReadBy(pid) - readBefore, 64 * 1024);
    EXPECT_LT(cpuTimeOf(pid) - cpuBefore, 200);
    EXPECT_EQ(backend.process().state(), QProcess::Running);
}

// The application gives up on a stream (the user quit, the request timed out): the server keeps serving
// and the provider request behind the stream is cancelled.
TEST_F(BackendServerTest, SurvivesAClientThatLeavesMidStream) {
    FakeProvider provider(Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    QStringList pieces;
    for (int i = 0; i < 40; ++i)
        pieces.append(QStringLiteral("piece%1 ").arg(i));
    // 40 pieces 50 ms apart make a stream of about 2 s, so the client leaves while the provider is
    // still sending.
    provider.setScript({.text = pieces, .pieceDelayMs = 50});

    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(backend.url("/chat/stream"))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + kToken);
    QNetworkReply* reply = network.post(request, BackendProcess::chatBody(provider.modelConfig()));
    QByteArray received;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
    // The client leaves after the first text event, with the provider's answer still in progress.
    ASSERT_TRUE(waitUntil([&] { return received.contains("event: delta"); }));
    reply->abort();
    reply->deleteLater();

    // The provider sees its response abandoned, showing the backend cancelled the request behind
    // the stream.
    EXPECT_TRUE(waitUntil([&] { return provider.abandonedResponses() == 1; }));
    EXPECT_EQ(backend.process().state(), QProcess::Running);
    provider.setScript({.text = {"still ", "here"}});
    const BackendProcess::Reply next =
        backend.post("/chat/stream", BackendProcess::chatBody(provider.modelConfig()), kToken);
    EXPECT_EQ(next.text("final", "text"), "still here");
    // The abandoned chat and the one after it.
    EXPECT_EQ(provider.requests().size(), 2);
}

// The backend ends with the process that started it, so a crashed application leaves no port taken.
TEST(BackendServerStartTest, DiesWithItsParent) {
    QProcess parent;
    parent.start(QStringLiteral("/bin/sh"),
                 {"-c", "\"$0\" --host 127.0.0.1 --port 0 & wait", BackendProcess::executablePath()});
    ASSERT_TRUE(waitUntil([&] { return parent.canReadLine() || parent.state() == QProcess::NotRunning; }));
    const QByteArray line = parent.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("listening ")) << line.toStdString();
    const quint16 port = line.mid(10).toUShort();

    ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
    parent.waitForFinished(3000);
    QTcpServer probe;
    // Listening there succeeds only once the backend no longer holds the port.
    EXPECT_TRUE(waitUntil([&] { return probe.listen(QHostAddress::LocalHost, port); }))
        << "port " << port << " is still taken";
}

}  // namespace
