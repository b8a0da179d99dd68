/*
 * Tests the backend client against a scripted local HTTP server, along with how request bodies are
 * built, how the stream URL is derived and how graphemes are counted. The fixture starts the
 * server and builds a BackendRuntime whose environment points ZUMVEL_BACKEND_URL at the server's
 * "/chat". Each test installs a handler that answers "/chat/stream" with a scripted event stream
 * and "/chat" with a fixed plain reply. stream() runs streamChat to its end and records every
 * progress and reasoning hand-over as the whole text a receiver would then hold, so expectations
 * are lists of snapshots. Fallbacks to the plain request are counted from the server's request
 * log.
 */
#include "backend/BackendClient.h"
#include "backend/BackendLimits.h"
#include "backend/BackendRuntime.h"
#include "backend/GraphemeCounter.h"

#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace {

using Response = ScriptedHttpServer::Response;
using Chunk = ScriptedHttpServer::Chunk;
using TestSupport::waitUntil;

// A scripted local backend: "/chat/stream" answers with the case's stream, "/chat"
// with the plain reply "plain reply".
class BackendClientTest : public ::testing::Test {
protected:
    // Keeps a log of every request it has served; the log is never cleared, so counts are taken as
    // differences.
    ScriptedHttpServer server;
    // Built in SetUp only after the server listens, because its environment needs the server's
    // base URL.
    std::unique_ptr<BackendRuntime> runtime;
    // The text a receiver holds after each hand-over.
    QStringList progress;
    // Snapshots of the reasoning text, recorded the same way as progress.
    QStringList reasoning;

    // Applies the piece to the last snapshot, or to an empty string at first, and appends the
    // result, so each entry is the full text after that hand-over: a piece that takes "partial" to
    // "partial text" appends "partial text".
    static void received(QStringList& held, const BackendClient::StreamedText& piece) {
        held.append(piece.appliedTo(held.isEmpty() ? QString() : held.last()));
    }

    void SetUp() override {
        // Listening must succeed before baseUrl() is read in the next lines.
        ASSERT_TRUE(server.listen());
        BackendRuntime::Options options;
        // Starts empty, so the only variable the runtime sees is the backend URL.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ZUMVEL_BACKEND_URL"), server.baseUrl() + QStringLiteral("/chat"));
        options.environment = environment;
        runtime = std::make_unique<BackendRuntime>(options);
    }

    void serveStream(const Response& stream) {
        // The response is captured by value, so the handler keeps it after serveStream returns;
        // every target other than "/chat/stream" gets the plain reply.
        server.setHandler([stream](const ScriptedHttpServer::Request& request) {
            if (request.target == "/chat/stream")
                return stream;
            return Response::json(200, R"({"markdown":"plain reply"})");
        });
    }

    Expected<QString, BackendError> stream(const std::optional<BackendClient::ModelConfig>& config = std::nullopt) {
        // A fresh client for each call, so no state carries over between table cases.
        BackendClient client(3600);
        return await(client.streamChat(
            QUuid::createUuid(), QStringLiteral("question"), std::nullopt, {}, {}, config,
            [this](const BackendClient::StreamedText& piece) { received(progress, piece); },
            [this](const BackendClient::StreamedText& piece) { received(reasoning, piece); }, runtime.get()));
    }

    // Counts only "/chat" requests, which are the plain-request fallbacks; "/chat/stream" requests
    // are not counted.
    int plainRequests() const {
        return static_cast<int>(std::count_if(server.requests().begin(), server.requests().end(),
                                              [](const auto& r) { return r.target == "/chat"; }));
    }
};

// The whole body goes in one chunk with no delay before it.
Response sse(const QByteArray& body) {
    return Response::stream({{0, body}});
}

// A zero errorCode means the call is expected to succeed with result; plainRequests is how many
// fallback requests the case should cause.
struct StreamCase {
    const char* name;
    QByteArray body;
    QString result{};   // expected text, when the call succeeds
    int errorCode = 0;  // expected code, when it fails
    QString errorMessage{};
    QStringList progress{};
    QStringList reasoning{};
    int plainRequests = 0;
};

TEST_F(BackendClientTest, StreamEventsTable) {
    const StreamCase cases[] = {
        {"deltas",
         "event: delta\ndata: {\"delta\":\"Hel\"}\n\nevent: delta\ndata: {\"delta\":\"lo\"}\n\n",
         "Hello",
         0,
         {},
         {"Hel"}},
        {"flushed by the next event line",
         "event: delta\ndata: {\"delta\":\"A\"}\nevent: delta\ndata: {\"delta\":\"B\"}\n",
         "AB",
         0,
         {},
         {"A"}},
        {"crlf, comments, done, junk and non-objects",
         ": keep-alive\r\nevent: delta\r\ndata: {\"delta\":\"x\"}\r\n\r\ndata: [DONE]\r\n\r\ndata: nope\r\n\r\n"
         "data: [1]\r\n\r\nid: 7\r\nretry: 10\r\n",
         "x",
         0,
         {},
         {"x"}},
        {"two data lines join with a newline",
         "event: final\ndata: {\ndata: \"text\": \"joined\"}\n\n",
         "joined",
         0,
         {},
         {"joined"}},
        {"final replaces the deltas and is handed on at once",
         "event: delta\ndata: {\"delta\":\"draft\"}\n\nevent: final\ndata: {\"text\":\"final answer\"}\n\n",
         "final answer",
         0,
         {},
         {"draft", "final answer"}},
        {"a text-bearing event without a name", "data: {\"text\":\"hi\"}\n\n", "hi", 0, {}, {"hi"}},
        {"full_text replaces; an equal full_text lets the delta append",
         "event: delta\ndata: {\"full_text\":\"abc\"}\n\nevent: delta\ndata: "
         "{\"full_text\":\"abc\",\"delta\":\"d\"}\n\n",
         "abcd",
         0,
         {},
         {"abc"}},
        {"error with status", "event: error\ndata: {\"error\":\"slow down\",\"status\":429}\n\n", {}, 429, "slow down"},
        {"error without status", "event: error\ndata: {\"error\":\"boom\"}\n\n", {}, -2, "boom"},
        {"error without text", "event: error\ndata: {\"status\":\"x\"}\n\n", {}, -2, "流式请求失败"},
        {"empty final falls back to the plain request",
         "event: delta\ndata: {\"delta\":\"draft\"}\n\nevent: final\ndata: {\"text\":\"\"}\n\n",
         "plain reply",
         0,
         {},
         {"draft"},
         {},
         1},
        {"reasoning only: what the throttle held is handed on at the end, then the plain request",
         "event: reasoning\ndata: {\"delta\":\"think\"}\n\nevent: reasoning\ndata: {\"delta\":\"ing\"}\n\n",
         "plain reply",
         0,
         {},
         {},
         {"think", "thinking"},
         1},
        {"blank reply falls back",
         "event: delta\ndata: {\"delta\":\" \\n \"}\n\n",
         "plain reply",
         0,
         {},
         {" \n "},
         {},
         1},
        {"an error stops the reading",
         "event: error\ndata: {\"error\":\"first\",\"status\":500}\n\nevent: delta\ndata: {\"delta\":\"late\"}\n\n",
         {},
         500,
         "first"},
    };
    // The fixture is shared by every case in the table, so the per-case state is cleared first and
    // fallback requests are measured against the count before the case.
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        reasoning.clear();
        const int plainBefore = plainRequests();
        serveStream(sse(c.body));
        const auto result = stream();
        if (c.errorCode == 0) {
            ASSERT_TRUE(result) << result.error().description.toStdString();
            EXPECT_EQ(result.value(), c.result);
        } else {
            ASSERT_FALSE(result);
            // Stream errors in the table all carry the domain "Zumvel". An error event whose
            // status is missing or not a number gets code -2.
            EXPECT_EQ(result.error().domain(), QStringLiteral("Zumvel"));
            EXPECT_EQ(result.error().code, c.errorCode);
            EXPECT_EQ(result.error().description, c.errorMessage);
        }
        // Text the throttle held back is handed on a tenth of a second after its last hand-over when
        // nothing more is read meanwhile: the end of the body, read that much later on a loaded
        // machine, then finds the whole text handed on already.
        QStringList expected = c.progress;
        // The table lists hand-overs before the end. The throttle's timer may also hand on the
        // whole text before the body ends, so exactly one extra snapshot equal to the result is
        // accepted. For "deltas", {"Hel"} expected and {"Hel","Hello"} recorded passes.
        if (result && progress.size() == expected.size() + 1 && progress.last() == result.value())
            expected.append(result.value());
        EXPECT_EQ(progress, expected);
        EXPECT_EQ(reasoning, c.reasoning);
        EXPECT_EQ(plainRequests() - plainBefore, c.plainRequests);
    }
}

// 404 and 405 from the stream endpoint both fall back to the plain request without any progress. A
// 500 fails with its status as the code and makes no plain request.
TEST_F(BackendClientTest, StatusesOfTheStreamRequest) {
    for (const int status : {404, 405}) {
        serveStream(Response::text(status, "no stream here"));
        const auto result = stream();
        ASSERT_TRUE(result);
        EXPECT_EQ(result.value(), QStringLiteral("plain reply"));
        EXPECT_TRUE(progress.isEmpty());
        EXPECT_EQ(server.requests().last().target, QByteArray("/chat"));
    }
    const int plainBefore = plainRequests();
    serveStream(Response::text(500, "broken"));
    const auto failed = stream();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 500);
    EXPECT_EQ(failed.error().description, QStringLiteral("后端流式请求失败（500）"));
    EXPECT_EQ(plainRequests(), plainBefore);
}

// What the throttle held back is handed on before the failure: the text that arrived stays.
TEST_F(BackendClientTest, ADroppedStreamIsATransportFailure) {
    // Two whole deltas arrive at once, then, 20 ms later, a cut-off event line. dropAfterChunks
    // ends the connection there, so the call fails while text is still held back.
    Response dropped = Response::stream({{0,
                                          "event: delta\ndata: {\"delta\":\"partial\"}\n\n"
                                          "event: delta\ndata: {\"delta\":\" text\"}\n\n"},
                                         {20, "event: del"}});
    dropped.dropAfterChunks = true;
    serveStream(dropped);
    const auto result = stream();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, BackendError::Kind::transport);
    // The held-back " text" is handed on before the failure is returned.
    EXPECT_EQ(progress, (QStringList{QStringLiteral("partial"), QStringLiteral("partial text")}));
}

// What the client has read is handed on though nothing more comes: within the throttle's tenth of a
// second while the provider pauses, and all of it at once at a stop, with nothing left held back.
TEST_F(BackendClientTest, WhatWasReadIsHandedOnWhileTheStreamPausesAndAtAStop) {
    // The delta is encoded through QJsonDocument, so any text, quotes included, stays valid JSON
    // on one data line.
    const auto event = [](const QString& delta) {
        return "event: delta\ndata: " + QJsonDocument(QJsonObject{{"delta", delta}}).toJson(QJsonDocument::Compact) +
               "\n\n";
    };
    struct Case {
        const char* name;
        // Every case ends with a ten-minute pause before one more event, so the call can end only
        // through the stop.
        QList<Chunk> chunks;  // then a pause of minutes
        QString whole;
        bool stopAtFirstHandOver = false;  // else stopped in the pause, once all of it is shown
    };
    // Thirteen events of about 3,000 characters each in one chunk, roughly 39,000 characters in
    // all, far beyond one hand-over's growth.
    Case burst{"thirteen long pieces at once", {}, {}};
    QByteArray burstBytes;
    for (int i = 0; i < 13; ++i) {
        const QString piece = QStringLiteral("piece %1 ").arg(i) + QString(3000, QChar(u'a' + i));
        burstBytes += event(piece);
        burst.whole += piece;
    }
    burst.chunks = {{0, burstBytes}};
    Case stoppedBurst = burst;
    stoppedBurst.name = "thirteen long pieces at once, stopped at the first hand-over";
    stoppedBurst.stopAtFirstHandOver = true;
    // Eighteen short words 20 ms apart, about 360 ms in all.
    Case words{"a word every 20 ms", {}, {}};
    for (int i = 0; i < 18; ++i) {
        const QString word = QStringLiteral("word%1 ").arg(i);
        words.chunks.append({20, event(word)});
        words.whole += word;
    }
    for (const Case& c : {burst, stoppedBurst, words}) {
        SCOPED_TRACE(c.name);
        progress.clear();
        QList<Chunk> chunks = c.chunks;
        chunks.append({10 * 60 * 1000, event(QStringLiteral("after the pause"))});
        serveStream(Response::stream(chunks));
        // Shared with streamChat; calling stop() ends the call with a cancelled error.
        const auto stop = std::make_shared<BackendClient::StreamStop>();
        BackendClient client(3600);
        auto task = client.streamChat(
            QUuid::createUuid(), QStringLiteral("question"), std::nullopt, {}, {}, std::nullopt,
            [&](const BackendClient::StreamedText& piece) {
                received(progress, piece);
                // The stop is deferred through a zero-delay timer rather than made inside the
                // hand-over callback, so it comes right after the first hand-over, with most of
                // the burst still held back.
                if (c.stopAtFirstHandOver && progress.size() == 1)
                    QTimer::singleShot(0, [stop] { stop->stop(); });
            },
            {}, runtime.get(), stop);
        if (!c.stopAtFirstHandOver) {
            // Without a stop at the first hand-over, the whole text must be shown during the
            // pause, before any stop, through the throttle's timer alone.
            EXPECT_TRUE(waitUntil([&] { return !progress.isEmpty() && progress.last() == c.whole; }, 5000))
                << "shown in the pause: " << (progress.isEmpty() ? 0 : progress.last().size()) << " of "
                << c.whole.size() << " characters";
            stop->stop();
        }
        // A stopped call reports cancellation, yet the last snapshot must still be the whole text:
        // nothing stays held back at a stop.
        const auto result = await(std::move(task));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, BackendError::Kind::cancelled);
        ASSERT_FALSE(progress.isEmpty());
        // Sizes are compared first, so a mismatch reports lengths rather than printing tens of
        // thousands of characters.
        EXPECT_EQ(progress.last().size(), c.whole.size());
        EXPECT_TRUE(progress.last() == c.whole);
    }
}

// Ten 10-character deltas come in one chunk. Exactly one hand-over of 10 characters is recorded,
// and the other 90 characters appear only in the result.
TEST_F(BackendClientTest, ProgressIsThrottledByGrowthAndTime) {
    QByteArray body;
    for (int i = 0; i < 10; ++i)
        body += "event: delta\ndata: {\"delta\":\"0123456789\"}\n\n";
    serveStream(sse(body));
    ASSERT_TRUE(stream());
    // 10 characters first; the rest, arriving within a frame, waits for time or the end: a hand-over
    // for every piece would copy a long reply whole for every piece.
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0].size(), 10);

    // A growth beyond 47 characters a frame or more after the last hand-over is handed on.
    progress.clear();
    // 10 characters, then after 40 ms a delta of 48: a growth of 48 passes the 47-character bound,
    // so a second hand-over of 10 + 48 = 58 characters follows.
    serveStream(Response::stream({{0, "event: delta\ndata: {\"delta\":\"0123456789\"}\n\n"},
                                  {40, "event: delta\ndata: {\"delta\":\"" + QByteArray(48, 'x') + "\"}\n\n"}}));
    ASSERT_TRUE(stream());
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress[1].size(), 58);

    // A small growth is handed on a tenth of a second after the last hand-over: when it is read, or
    // then, if it is read sooner (the first piece read late). The end comes a second later.
    progress.clear();
    // "a" at once, then "b" 150 ms later, which is past the tenth of a second, so "ab" is handed
    // on when read; the empty chunk a second later only ends the body.
    serveStream(Response::stream({{0, "event: delta\ndata: {\"delta\":\"a\"}\n\n"},
                                  {150, "event: delta\ndata: {\"delta\":\"b\"}\n\n"},
                                  {1000, {}}}));
    ASSERT_TRUE(stream());
    EXPECT_EQ(progress, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
}

// The processor time of the calling thread, and of the whole process.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}
// The same conversion for the whole process's CPU time, across all its threads.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// A reply of megabytes is cut into lines, decoded and parsed off the GUI thread: the GUI thread only
// takes the bytes and the decoded pieces, each a bounded part of the reply, and stays free for input
// and painting however fast the reply comes. Told by processor time, which a loaded machine's waits
// leave out: the GUI thread's share of what the stream cost the process.
TEST_F(BackendClientTest, AReplyOfMegabytesIsParsedOffTheGuiThread) {
    // A mixed Chinese and English sentence repeated 50 times; whole grows until it passes 2 Mi
    // UTF-16 code units, and the UTF-8 body is larger than that.
    const QString piece =
        QStringLiteral("故事一直讲下去，一句接着一句。 The story goes on, sentence after sentence. ").repeated(50);
    QByteArray body;
    QString whole;
    while (whole.size() < 2 * 1024 * 1024) {
        body += "event: delta\ndata: " + QJsonDocument(QJsonObject{{"delta", piece}}).toJson(QJsonDocument::Compact) +
                "\n\n";
        whole += piece;
    }
    // The backend's last event carries the whole reply once more.
    body +=
        "event: final\ndata: " + QJsonDocument(QJsonObject{{"text", whole}}).toJson(QJsonDocument::Compact) + "\n\n";
    // The body ends with a final event that repeats the whole text.
    serveStream(sse(body));
    // largestPiece tracks the longest text any hand-over carries; received is rebuilt in place by
    // applyTo.
    qsizetype largestPiece = 0;
    QString received;
    BackendClient client(3600);
    // The CPU readings bracket only the awaited call, so building the body is not counted.
    const double threadBefore = threadCpuMs();
    const double processBefore = processCpuMs();
    const auto result = await(client.streamChat(
        QUuid::createUuid(), QStringLiteral("question"), std::nullopt, {}, {}, std::nullopt,
        [&](const BackendClient::StreamedText& piece) {
            largestPiece = std::max(largestPiece, piece.text.size());
            piece.applyTo(received);
        },
        {}, runtime.get()));
    const double threadMs = threadCpuMs() - threadBefore;
    const double processMs = processCpuMs() - processBefore;
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(result.value(), whole);
    EXPECT_EQ(received, whole);
    // No hand-over carries more than 64 K held back and the event that passed it.
    EXPECT_LE(largestPiece, 64 * 1024 + piece.size());
    // The calling thread must spend less than half of the process's CPU time. Waits cost no CPU
    // time, so a loaded machine does not tip the ratio.
    EXPECT_LT(threadMs, 0.5 * processMs) << "the GUI thread spent " << threadMs << " ms of the process's " << processMs
                                         << " ms on a stream of " << body.size() << " bytes";
}

TEST_F(BackendClientTest, RequestCarriesTheBodyHeadersAndConfig) {
    serveStream(sse("event: final\ndata: {\"text\":\"ok\"}\n\n"));
    // The model config is given, so it must appear in the JSON body.
    ASSERT_TRUE(stream(BackendClient::ModelConfig{"deepseek", "sk-1", "https://api.example/v1", "chat"}));
    const auto& request = server.requests().last();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/chat/stream"));
    EXPECT_EQ(request.header("accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    // No authorization header because the runtime points at an external backend.
    EXPECT_TRUE(request.header("authorization").isEmpty());  // an external backend gets no token
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model_config").toObject().value("api_key").toString(), QStringLiteral("sk-1"));
    EXPECT_EQ(body.value("question").toString(), QStringLiteral("question"));
}

TEST_F(BackendClientTest, PlainRequestOutcomes) {
    struct Case {
        Response response;
        std::optional<QString> text;
        BackendError::Kind kind = BackendError::Kind::backend;
        int code = 0;
        QString message{};
    };
    // Cases: an empty "markdown" succeeds with empty text; a body without "markdown" is a decoding
    // error; other statuses are backend errors carrying the code and the body text, with
    // undecodable bytes leaving the tail empty; an empty 204 is a decoding error.
    const Case cases[] = {
        {Response::json(200, R"({"markdown":"","extra":1})"), QString()},
        {Response::json(200, R"({"text":"x"})"), std::nullopt, BackendError::Kind::decoding},
        {Response::text(500, "internal trouble"), std::nullopt, BackendError::Kind::backend, 500,
         QStringLiteral("后端请求失败（500）：internal trouble")},
        {Response::text(502, QByteArray("\xff\xfe", 2)), std::nullopt, BackendError::Kind::backend, 502,
         QStringLiteral("后端请求失败（502）：")},
        {Response::text(204, ""), std::nullopt, BackendError::Kind::decoding},
    };
    BackendClient client(3600);
    for (const Case& c : cases) {
        // The handler captures c by reference, which holds because each request is awaited within
        // the same iteration.
        server.setHandler([&](const auto&) { return c.response; });
        const auto result = await(client.sendChat({"{}"}, {QUrl(server.baseUrl() + "/chat"), "tok"}));
        // sendChat sends the given token as a Bearer header on every request.
        EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer tok"));
        if (c.text) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result.value(), *c.text);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        if (c.kind == BackendError::Kind::backend) {
            EXPECT_EQ(result.error().code, c.code);
            EXPECT_EQ(result.error().description, c.message);
        }
    }
    // Listening and then closing yields a URL with nothing behind it, so the request is refused
    // and reported as a transport error.
    ScriptedHttpServer gone;
    ASSERT_TRUE(gone.listen());
    const QUrl deadURL(gone.baseUrl() + "/chat");
    gone.close();
    const auto refused = await(client.sendChat({"{}"}, {deadURL, {}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, BackendError::Kind::transport);
}

// A body the backend would refuse on its head is not sent at all, and the user reads why.
TEST_F(BackendClientTest, ABodyPastTheBackendsLimitIsNotSent) {
    // Untouched pages of a large allocation take no memory.
    const BackendClient::ChatRequestBody body{QByteArray(BackendLimits::maxChatBodyBytes + 1, Qt::Uninitialized)};
    // The body is one byte over the limit. The call fails with 413 and the server receives
    // nothing.
    const auto refused = await(BackendClient(3600).sendChat(body, {QUrl(server.baseUrl() + "/chat"), {}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              BackendError::backend(413, QStringLiteral("请求内容过大（513 MB），超过本地后端可接收的 512 MB。"
                                                        "请减少或缩小附件后重试。")));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(BackendRequestBodyTest, MembersAndAttachments) {
    // Given no session, clipboard or config, those keys are absent, while the four arrays and the
    // question are always written, in this order.
    const QByteArray minimal =
        BackendClient::makeRequestBody({}, std::nullopt, "q", std::nullopt, {}, std::nullopt).json;
    EXPECT_EQ(minimal, QByteArray(R"({"question":"q","conversation_turns":[],"images":[],"files":[]})"));

    BackendClient::AttachmentPayload file{false, "text/plain", "a.txt", "hello"};
    BackendClient::AttachmentPayload png{true, "image/png", "a.png", "\x89PNG"};
    BackendClient::AttachmentPayload jpg{true, "image/jpeg", "b.jpg", "\xff\xd8"};
    const QUuid session = QUuid::fromString(QStringLiteral("{8d3e2b5c-1111-4a2b-9c3d-0123456789ab}"));
    // Attachments are split by their first field: images and files go to separate arrays. The
    // session id is written upper-case without braces, and a given empty clipboard string is still
    // written as a key.
    const QByteArray full =
        BackendClient::makeRequestBody({file, png, jpg}, session, "line\n\"quoted\" \x01", QString(),
                                       {{"user", "u"}, {"assistant", "a"}},
                                       BackendClient::ModelConfig{"openai", "k", "https://x/v1", "m"})
            .json;
    EXPECT_TRUE(full.startsWith(R"({"session_id":"8D3E2B5C-1111-4A2B-9C3D-0123456789AB","question":)"));
    QJsonParseError error{};
    const QJsonObject body = QJsonDocument::fromJson(full, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << full.toStdString();
    EXPECT_EQ(body.value("question").toString(), QStringLiteral("line\n\"quoted\" \x01"));
    EXPECT_TRUE(body.value("clipboard_text").isString());
    EXPECT_EQ(body.value("clipboard_text").toString(), QString());
    EXPECT_EQ(body.value("conversation_turns").toArray().size(), 2);
    const QJsonArray images = body.value("images").toArray();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].toObject().value("mime_type").toString(), QStringLiteral("image/png"));
    EXPECT_EQ(images[0].toObject().value("data_base64").toString(), QStringLiteral("iVBORw=="));
    // Image entries carry no file name; file entries do.
    EXPECT_FALSE(images[0].toObject().contains("file_name"));
    EXPECT_EQ(images[1].toObject().value("mime_type").toString(), QStringLiteral("image/jpeg"));
    const QJsonArray files = body.value("files").toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject().value("file_name").toString(), QStringLiteral("a.txt"));
    EXPECT_EQ(files[0].toObject().value("data_base64").toString(), QStringLiteral("aGVsbG8="));
    EXPECT_EQ(body.value("model_config").toObject().keys(), (QStringList{"api_key", "base_url", "model", "provider"}));

    // prepareRequest must produce byte-for-byte the same JSON as makeRequestBody with the same
    // inputs.
    const auto prepared =
        await(BackendClient::prepareRequest({png}, std::nullopt, "q", std::nullopt, {}, std::nullopt));
    EXPECT_EQ(prepared.body.json,
              BackendClient::makeRequestBody({png}, std::nullopt, "q", std::nullopt, {}, std::nullopt).json);
}

TEST(BackendStreamURLTest, PathRules) {
    // "/stream" is appended to the path without doubling a trailing slash, the query is kept, and
    // an empty path becomes "/stream".
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8000/chat", "http://127.0.0.1:8000/chat/stream"},
        {"http://h:1/api/chat?x=1", "http://h:1/api/chat/stream?x=1"},
        {"http://h:1/api/", "http://h:1/api/stream"},
        {"http://h:1/v1/complete", "http://h:1/v1/complete/stream"},
        {"http://h:1", "http://h:1/stream"},
    };
    for (const auto& [chat, expected] : cases)
        EXPECT_EQ(BackendClient::streamURL(QUrl(QString::fromUtf8(chat))).toString(), QString::fromUtf8(expected));
}

TEST(GraphemeCounterTest, CountsClustersAcrossAppends) {
    GraphemeCounter counter;
    QString text;
    // The pieces split clusters across appends: a combining accent after "e", and a skin-tone
    // modifier given as its own surrogate pair after the thumbs-up.
    const QStringList pieces = {QStringLiteral("e"),
                                QString(QChar(0x0301)),
                                QStringLiteral("中文"),
                                QStringLiteral("👍"),
                                QString(QChar(0xD83C)) + QChar(0xDFFD),
                                QStringLiteral("ab")};
    // After every append, the incremental count must equal a fresh count over the whole text so
    // far, so a cluster that merges with the previous piece is not counted twice.
    for (const QString& piece : pieces) {
        text += piece;
        counter.appended(text);
        GraphemeCounter fresh;
        fresh.reset(text);
        EXPECT_EQ(counter.count(), fresh.count()) << text.toStdString();
    }
    EXPECT_EQ(counter.count(), 6);  // é, 中, 文, 👍🏽, a, b
}

}  // namespace
