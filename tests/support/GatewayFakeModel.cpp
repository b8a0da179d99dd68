#include "ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>

// The model behind the test gateways: a fake OpenAI-compatible server on a free
// loopback port, run as its own process for as long as the gateways run. Writes
// its port into the file named by its one argument once it listens.
//
// What it answers depends on the user's text (as the gateway passes it on, unwrapped):
//   "error: …"  HTTP 400 with an error body (the gateway retries a 500, not a 400);
//   "slow: …"   "tick " forty times, 150 ms apart, for runs that are cancelled midway;
//   "long: …"   the same for a minute (400 pieces), for runs the gateway must be told to stop;
//   anything else  "Echo: <text>. Images: <n>. Files: <markers>." streamed in small
//               pieces 40 ms apart after a pause of 600 ms behind the first one (so that
//               a gateway on a loaded machine still passes on a delta before the end),
//               where n counts the image parts of the user's message
//               and markers are the "ZUMVEL-FILE-…" words anywhere in the request (the
//               gateway puts a file's text into the system prompt).
namespace {

using Response = ScriptedHttpServer::Response;

constexpr int kPieceDelayMs = 40;
constexpr int kPauseAfterFirstPieceMs = 600;
constexpr int kSlowPieceDelayMs = 150;
constexpr int kSlowPieces = 40;
constexpr int kLongPieces = 400;

QString contentText(const QJsonValue& content) {
    if (content.isString())
        return content.toString();
    QStringList texts;
    for (const QJsonValue& part : content.toArray()) {
        if (part.toObject().value("type") == QLatin1String("text"))
            texts.append(part.toObject().value("text").toString());
    }
    return texts.join(QLatin1Char('\n'));
}

int imageParts(const QJsonValue& content) {
    int count = 0;
    for (const QJsonValue& part : content.toArray()) {
        if (part.toObject().value("type") == QLatin1String("image_url"))
            ++count;
    }
    return count;
}

// The user's own text: the gateway adds an internal context message, a date prefix
// and a runtime block after the text.
QString unwrapUserText(QString text) {
    static const QRegularExpression datePrefix(QStringLiteral("^\\[[^\\]]*\\] "));
    text.remove(datePrefix);
    const qsizetype runtime = text.indexOf(QStringLiteral("\nRuntime:"));
    if (runtime >= 0)
        text.truncate(runtime);
    return text.trimmed();
}

QByteArray chunk(const QJsonObject& delta, const QJsonValue& finishReason) {
    const QJsonObject choice{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}};
    const QJsonObject body{{"id", "chatcmpl-fake"},
                           {"object", "chat.completion.chunk"},
                           {"created", 0},
                           {"model", "fake-model"},
                           {"choices", QJsonArray{choice}}};
    return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

Response streamPieces(const QStringList& pieces, int delayMs, int pauseAfterFirstMs) {
    QList<ScriptedHttpServer::Chunk> chunks;
    chunks.append({0, chunk(QJsonObject{{"role", "assistant"}, {"content", ""}}, QJsonValue::Null)});
    for (qsizetype i = 0; i < pieces.size(); ++i)
        chunks.append(
            {i == 1 ? pauseAfterFirstMs : delayMs, chunk(QJsonObject{{"content", pieces[i]}}, QJsonValue::Null)});
    chunks.append({0, chunk(QJsonObject(), QStringLiteral("stop"))});
    chunks.append({0, QByteArrayLiteral("data: [DONE]\n\n")});
    return Response::stream(chunks);
}

Response wholeReply(const QString& text) {
    const QJsonObject message{{"role", "assistant"}, {"content", text}};
    const QJsonObject body{
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", 0},
        {"model", "fake-model"},
        {"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}},
        {"usage", QJsonObject{{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
    return Response::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Response respond(const ScriptedHttpServer::Request& request) {
    if (request.method == "GET" && request.target.startsWith("/v1/models")) {
        return Response::json(200,
                              R"({"object":"list","data":[{"id":"fake-model","object":"model","owned_by":"fake"}]})");
    }
    if (request.method != "POST" || !request.target.startsWith("/v1/chat/completions"))
        return Response::json(404, R"({"error":{"message":"not found","type":"invalid_request_error"}})");

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QString userText;
    int images = 0;
    for (const QJsonValue& value : body.value("messages").toArray()) {
        const QJsonObject message = value.toObject();
        if (message.value("role") != QLatin1String("user"))
            continue;
        const QString text = contentText(message.value("content"));
        if (text.startsWith(QStringLiteral("<<<BEGIN_OPENCLAW_INTERNAL_CONTEXT")))
            continue;
        userText = unwrapUserText(text);
        images = imageParts(message.value("content"));
    }

    if (userText.startsWith(QStringLiteral("error:"))) {
        return Response::json(
            400, R"({"error":{"message":"fake model refused the request","type":"invalid_request_error"}})");
    }
    QStringList pieces;
    int delayMs = kPieceDelayMs;
    int pauseAfterFirstMs = kPauseAfterFirstPieceMs;
    if (userText.startsWith(QStringLiteral("slow:")) || userText.startsWith(QStringLiteral("long:"))) {
        const int count = userText.startsWith(QStringLiteral("slow:")) ? kSlowPieces : kLongPieces;
        for (int i = 0; i < count; ++i)
            pieces.append(QStringLiteral("tick "));
        delayMs = kSlowPieceDelayMs;
        pauseAfterFirstMs = kSlowPieceDelayMs;
    } else {
        static const QRegularExpression marker(QStringLiteral("ZUMVEL-FILE-[A-Za-z0-9]+"));
        QStringList markers;
        for (auto it = marker.globalMatch(QString::fromUtf8(request.body)); it.hasNext();) {
            const QString found = it.next().captured();
            if (!markers.contains(found))
                markers.append(found);
        }
        const QString reply = QStringLiteral("Echo: %1. Images: %2. Files: %3.")
                                  .arg(userText)
                                  .arg(images)
                                  .arg(markers.isEmpty() ? QStringLiteral("none") : markers.join(QLatin1Char(',')));
        for (qsizetype at = 0; at < reply.size(); at += 6)
            pieces.append(reply.mid(at, 6));
    }
    if (body.value("stream") != QJsonValue(true))
        return wholeReply(pieces.join(QString()));
    Response response = streamPieces(pieces, delayMs, pauseAfterFirstMs);
    response.paced = false;
    return response;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port file>\n", argv[0]);
        return 2;
    }
    ScriptedHttpServer server(respond);
    if (!server.listen()) {
        std::fprintf(stderr, "openclaw_fake_model: cannot listen\n");
        return 1;
    }
    QSaveFile portFile(QString::fromLocal8Bit(argv[1]));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(server.port())) < 0 ||
        !portFile.commit()) {
        std::fprintf(stderr, "openclaw_fake_model: cannot write the port file\n");
        return 1;
    }
    return app.exec();
}
