/*
 * Builds the fake provider's HTTP replies for ScriptedHttpServer in one of three wire dialects.
 * The server calls respond for each request, and respond reads the current script at that moment.
 * It sends back a 404, a hang, an error body, an endless stream or a scripted stream. A scripted
 * stream is the dialect's opening chunks, then reasoning pieces, then text pieces, then closing
 * chunks. Endless streams hand the server a source callback that adds to m_endlessPieces, which
 * the provider shares, so tests can read how many pieces went out.
 */
#include "FakeProviders.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// Compact output keeps each JSON object on one line, which one SSE "data:" line and one NDJSON
// line both need.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A blank line ends each event. For example, sse("{}", "ping") gives "event: ping\ndata: {}\n\n",
// and without an event only the data line is written.
QByteArray sse(const QByteArray& data, const QByteArray& event = {}) {
    return (event.isEmpty() ? QByteArray() : "event: " + event + "\n") + "data: " + data + "\n\n";
}

// The type goes both into the JSON and into the event name. For example, anthropicEvent("ping",
// {}) gives "event: ping\ndata: {\"type\":\"ping\"}\n\n".
QByteArray anthropicEvent(const char* type, QJsonObject object) {
    object.insert(QLatin1String("type"), QLatin1String(type));
    return sse(compact(object), type);
}

}  // namespace

// The handler reads m_script only when a request arrives, so setScript changes every later reply
// but not one already built.
FakeProvider::FakeProvider(Dialect dialect, QObject* parent)
    : QObject(parent), m_dialect(dialect), m_server([this](const auto& request) { return respond(request); }) {}

// Port 0 has the system pick a free port.
bool FakeProvider::start() {
    return m_server.listen(0);
}

// Ollama's chat path "/api/chat" sits at the root, while the other dialects' paths sit under
// "/v1".
QString FakeProvider::baseUrl() const {
    return m_dialect == Dialect::Ollama ? m_server.baseUrl() : m_server.baseUrl() + QStringLiteral("/v1");
}

QString FakeProvider::providerKey() const {
    switch (m_dialect) {
        case Dialect::ChatCompletions:
            return QStringLiteral("openai");
        case Dialect::AnthropicMessages:
            return QStringLiteral("claude");
        case Dialect::Ollama:
            return QStringLiteral("ollama");
    }
    // Reached only for a value outside the enum.
    return {};
}

QJsonObject FakeProvider::modelConfig(const QString& apiKey, const QString& model) const {
    return {{"provider", providerKey()}, {"api_key", apiKey}, {"base_url", baseUrl()}, {"model", model}};
}

// For example, paced(100, 50, 3) gives three text pieces that respond schedules at 100, 150 and
// 200 ms from the response start.
FakeProvider::Script FakeProvider::paced(int firstDelayMs, int intervalMs, int count, const QString& piece) {
    Script script;
    for (int i = 0; i < count; ++i)
        script.text.append(piece);
    script.firstDelayMs = firstDelayMs;
    script.pieceDelayMs = intervalMs;
    script.paced = true;
    return script;
}

// An empty object when nothing has arrived yet or when the body is not a JSON object.
QJsonObject FakeProvider::lastRequestJson() const {
    if (requests().isEmpty())
        return {};
    return QJsonDocument::fromJson(requests().last().body).object();
}

QByteArray FakeProvider::errorBody(const QString& message) const {
    switch (m_dialect) {
        case Dialect::ChatCompletions:
            return compact(
                {{"error",
                  QJsonObject{{"message", message}, {"type", "invalid_request_error"}, {"code", QJsonValue()}}}});
        case Dialect::AnthropicMessages:
            return compact({{"type", "error"}, {"error", QJsonObject{{"type", "api_error"}, {"message", message}}}});
        case Dialect::Ollama:
            return compact({{"error", message}});
    }
    return {};
}

// Encodes one piece as one wire chunk. Anthropic puts reasoning at content block 0 and text at
// block 1. Ollama sends an empty content with a "thinking" member for reasoning.
QByteArray FakeProvider::pieceChunk(bool reasoning, const QString& piece) const {
    switch (m_dialect) {
        case Dialect::ChatCompletions: {
            const QJsonObject delta{{reasoning ? m_script.reasoningField : QStringLiteral("content"), piece}};
            const QJsonObject choice{{"index", 0}, {"delta", delta}, {"finish_reason", QJsonValue()}};
            return sse(compact(
                {{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"choices", QJsonArray{choice}}}));
        }
        case Dialect::AnthropicMessages: {
            const QJsonObject delta = reasoning ? QJsonObject{{"type", "thinking_delta"}, {"thinking", piece}}
                                                : QJsonObject{{"type", "text_delta"}, {"text", piece}};
            return anthropicEvent("content_block_delta", {{"index", reasoning ? 0 : 1}, {"delta", delta}});
        }
        case Dialect::Ollama: {
            QJsonObject message{{"role", "assistant"}, {"content", reasoning ? QString() : piece}};
            if (reasoning)
                message.insert(QLatin1String("thinking"), piece);
            return compact({{"model", "test-model"}, {"message", message}, {"done", false}}) + '\n';
        }
    }
    return {};
}

// With no piece given, the piece is "tok " sixteen times, which is 64 characters.
FakeProvider::Script FakeProvider::endlessStream(int intervalMs, const QString& piece, qint64 closeAfterBytes) {
    Script script;
    script.text = {piece.isEmpty() ? QStringLiteral("tok ").repeated(16) : piece};
    script.endless = true;
    script.pieceDelayMs = intervalMs;
    script.endlessBytes = closeAfterBytes;
    return script;
}

// An endless script with no text still streams "tok ".
QStringList FakeProvider::endlessScriptPieces() const {
    return m_script.text.isEmpty() ? QStringList{QStringLiteral("tok ")} : m_script.text;
}

// At full speed, this counts pieces until their chunks reach 16384 bytes. For example, with
// 200-byte chunks, 81 pieces make 16200 bytes, so an 82nd is added and the result is 82.
int FakeProvider::endlessBatchPieces() const {
    // At full speed, pieces go out in batches of about 16 KB, as a fast provider's do.
    if (m_script.pieceDelayMs > 0)
        return 1;
    const QStringList pieces = endlessScriptPieces();
    qsizetype size = 0;
    int count = 0;
    for (; size < 16 * 1024; ++count)
        size += pieceChunk(false, pieces.at(count % pieces.size())).size();
    return count;
}

// Mirrors what endlessResponse sends. When paced, the pieces cycle in order. At full speed, each
// batch starts again at the first piece. For example, with pieces a, b, c and batches of 4, the
// stream is a b c a a b c a.
QStringList FakeProvider::endlessPieces(qint64 count) const {
    const QStringList pieces = endlessScriptPieces();
    const int batchPieces = endlessBatchPieces();
    QStringList sent;
    for (qint64 i = 0; i < count; ++i)
        sent.append(pieces.at((m_script.pieceDelayMs > 0 ? i : i % batchPieces) % pieces.size()));
    return sent;
}

// Encodes the chunks once, up front. The server then calls the source over and over, and each call
// yields the next stretch of body.
ScriptedHttpServer::Response FakeProvider::endlessResponse() const {
    QByteArray opening;
    for (const QByteArray& data : openingChunks())
        opening += data;
    QList<QByteArray> pieces;
    for (const QString& piece : endlessScriptPieces())
        pieces.append(pieceChunk(false, piece));
    const bool paced = m_script.pieceDelayMs > 0;
    QByteArray batch;
    // When paced, the batch stays empty and each call yields exactly one piece instead.
    const int batchPieces = paced ? 0 : endlessBatchPieces();
    for (int i = 0; i < batchPieces; ++i)
        batch += pieces.at(i % pieces.size());
    // The lambda is not mutable, so its position in the piece list lives behind a shared pointer
    // that it can still advance between calls.
    auto next = std::make_shared<qsizetype>(0);
    ScriptedHttpServer::Response response;
    response.headers = {{"Content-Type", m_dialect == Dialect::Ollama ? QByteArrayLiteral("application/x-ndjson")
                                                                      : QByteArrayLiteral("text/event-stream")}};
    response.chunked = true;
    response.sourceIntervalMs = m_script.pieceDelayMs;
    // With no byte limit, sourceLength is left as the Response default.
    if (m_script.endlessBytes > 0)
        response.sourceLength = m_script.endlessBytes;
    response.source = [opening, pieces, batch, batchPieces, paced, next, written = m_endlessPieces](qint64 offset) {
        // Only the first call, at offset 0, carries the opening chunks.
        QByteArray data = offset == 0 ? opening : QByteArray();
        if (paced)
            data += pieces.at((*next)++ % pieces.size());
        else
            data += batch;
        *written += paced ? 1 : batchPieces;
        return data;
    };
    return response;
}

// The SSE comment line ": keep-alive" carries no event. The role delta that follows opens the
// reply. Ollama starts straight with pieces.
QList<QByteArray> FakeProvider::openingChunks() const {
    switch (m_dialect) {
        case Dialect::ChatCompletions: {
            const QJsonObject choice{{"index", 0},
                                     {"delta", QJsonObject{{"role", "assistant"}, {"content", ""}}},
                                     {"finish_reason", QJsonValue()}};
            return {": keep-alive\n\n", sse(compact({{"id", "chatcmpl-fake"}, {"choices", QJsonArray{choice}}}))};
        }
        case Dialect::AnthropicMessages:
            return {
                anthropicEvent("message_start", {{"message", QJsonObject{{"id", "msg_fake"}, {"role", "assistant"}}}}),
                anthropicEvent("ping", {})};
        case Dialect::Ollama:
            return {};
    }
    return {};
}

// Each dialect's normal end: a "stop" finish reason and "[DONE]" for chat completions, "end_turn"
// and message_stop for Anthropic, and a done line for Ollama.
QList<QByteArray> FakeProvider::closingChunks() const {
    switch (m_dialect) {
        case Dialect::ChatCompletions: {
            const QJsonObject choice{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", "stop"}};
            return {sse(compact({{"id", "chatcmpl-fake"}, {"choices", QJsonArray{choice}}})), sse("[DONE]")};
        }
        case Dialect::AnthropicMessages:
            return {anthropicEvent("message_delta", {{"delta", QJsonObject{{"stop_reason", "end_turn"}}}}),
                    anthropicEvent("message_stop", {})};
        case Dialect::Ollama:
            return {compact({{"model", "test-model"},
                             {"message", QJsonObject{{"role", "assistant"}, {"content", ""}}},
                             {"done", true},
                             {"done_reason", "stop"}}) +
                    '\n'};
    }
    return {};
}

// The checks run in a fixed order: route, then hang, then error status, then endless, then the
// scripted stream. So hang wins over errorStatus, and both win over endless.
ScriptedHttpServer::Response FakeProvider::respond(const ScriptedHttpServer::Request& request) const {
    // Indexed by int(m_dialect), so this list must follow the enum's order.
    static const QByteArray kPaths[] = {"/v1/chat/completions", "/v1/messages", "/api/chat"};
    // The query string is cut off before the path is compared.
    const QByteArray path = request.target.split('?').value(0);
    if (request.method != "POST" || path != kPaths[int(m_dialect)])
        return ScriptedHttpServer::Response::json(404,
                                                  errorBody(QStringLiteral("no route for ") + QString::fromUtf8(path)));
    if (m_script.hang) {
        ScriptedHttpServer::Response response;
        response.hang = true;
        return response;
    }
    if (m_script.errorStatus != 0)
        return ScriptedHttpServer::Response::json(m_script.errorStatus, errorBody(m_script.errorMessage));

    if (m_script.endless)
        return endlessResponse();

    QList<ScriptedHttpServer::Chunk> chunks;
    for (const QByteArray& data : openingChunks())
        chunks.append({0, data});
    int at = 0;  // the scheduled time of the latest piece, for paced scripts
    int pieces = 0;
    // Piece 0 waits firstDelayMs and later pieces wait pieceDelayMs. The piece whose index equals
    // pauseAfterPieces also waits pauseMs. For example, with first 100, each 50, pause after 2 for
    // 1000, the delays are 100, 50, 1050, 50. Paced chunks get the running times 100, 150, 1200,
    // 1250 instead.
    auto addPiece = [&](bool reasoning, const QString& piece) {
        // Pieces from index dropAfterPieces on are never queued.
        if (m_script.dropAfterPieces >= 0 && pieces >= m_script.dropAfterPieces)
            return;
        const int delay = (pieces == 0 ? m_script.firstDelayMs : m_script.pieceDelayMs) +
                          (pieces == m_script.pauseAfterPieces ? m_script.pauseMs : 0);
        at += delay;
        chunks.append({m_script.paced ? at : delay, pieceChunk(reasoning, piece)});
        ++pieces;
    };
    // Reasoning and text share one counter, so the drop and the pause count both kinds of piece.
    for (const QString& piece : m_script.reasoning)
        addPiece(true, piece);
    for (const QString& piece : m_script.text)
        addPiece(false, piece);
    const bool drop = m_script.dropAfterPieces >= 0;
    // A dropped stream gets no closing chunks, so the client never sees an end marker.
    if (!drop) {
        for (const QByteArray& data : closingChunks())
            chunks.append({m_script.paced ? at : 0, data});
    }
    ScriptedHttpServer::Response response = ScriptedHttpServer::Response::stream(
        chunks, m_dialect == Dialect::Ollama ? QByteArrayLiteral("application/x-ndjson")
                                             : QByteArrayLiteral("text/event-stream"));
    response.dropAfterChunks = drop;
    response.paced = m_script.paced;
    return response;
}
