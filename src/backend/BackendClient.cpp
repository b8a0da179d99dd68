#include "backend/BackendClient.h"

#include "backend/BackendClientStreamState.h"
#include "backend/BackendLimits.h"
#include "backend/BackendRuntime.h"
#include "platform/net/BoundedReplyBody.h"
#include "platform/net/SharedNetwork.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>
#include <mutex>

namespace {

// Appends a JSON string literal. Written by hand so that the body keeps its
// members in the order the backend documents, and large base64 texts are not
// copied through a document tree.
void appendJsonString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void appendMember(QByteArray& out, const char* key, const QString& value) {
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
    appendJsonString(out, value);
}

void appendBase64Member(QByteArray& out, const char* key, const QByteArray& data) {
    out += ",\"";
    out += key;
    out += "\":\"";
    out += data.toBase64();
    out += '"';
}

QNetworkRequest jsonRequest(const QUrl& url, const QString& token, double timeoutSeconds) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(static_cast<int>(std::min(timeoutSeconds * 1000.0, 2147483647.0)));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

BackendError transportError(QNetworkReply* reply) {
    return BackendError{BackendError::Kind::transport, static_cast<int>(reply->error()), reply->errorString()};
}

// A reply that grew past what the backend ever sends was cut off: a transport failure, told
// by its size.
BackendError oversizeReplyError(const QString& why) {
    return BackendError{BackendError::Kind::transport, static_cast<int>(QNetworkReply::OperationCanceledError), why};
}

// What the network layer holds of the stream before the reader takes it, and so the most one
// reading hands to the parse: while the parse has it, the network layer fills up to this much again
// and the backend waits, which keeps its provider read paused until this side catches up.
constexpr qint64 kStreamReadBuffer = 256 * 1024;

// The threads that parse reply streams. Apart from the shared pool, which also prepares the
// displays of long replies: a stream's end waiting there behind a reply's preparation would be
// told late.
QThreadPool& streamParsePool() {
    static QThreadPool pool;
    static const bool sized = (pool.setMaxThreadCount(2), true);
    Q_UNUSED(sized);
    return pool;
}

// The reading of one event stream, on a parse thread: the bytes as they came are cut into lines,
// decoded and applied there (a final event alone may carry the whole reply as one JSON text), and
// what is to be handed on waits, in order, for the GUI thread to take it. Each step runs under the
// reading's lock, and the GUI thread takes what waits under it too: a stop may take all that was
// read while the stream awaits a step, and the step's own hand-overs then come with it, in order.
class StreamReading {
public:
    struct HandedOver {
        bool reasoning = false;
        BackendClient::StreamedText piece;
    };
    // What a step ended in: a failure, and in how many milliseconds what the throttle holds back
    // is due (-1: it holds nothing back).
    struct Step {
        std::optional<BackendError> error;
        qint64 heldBackDueInMs = -1;
    };

    StreamReading()
        : m_state(
              [this](const BackendClient::StreamedText& piece) {
                  m_handedOver.append({false, piece});
              },
              [this](const BackendClient::StreamedText& piece) {
                  m_handedOver.append({true, piece});
              }) {}
    StreamReading(const StreamReading&) = delete;
    StreamReading& operator=(const StreamReading&) = delete;

    // Applies the whole lines of what came; an unfinished line waits for the rest.
    Step read(const QByteArray& bytes) {
        const std::lock_guard lock(m_mutex);
        return ended(readLocked(bytes));
    }

    // The end of the stream: its last line, even unfinished, and its last event.
    Step finish() {
        const std::lock_guard lock(m_mutex);
        if (!m_pending.isEmpty()) {
            if (auto error = m_state.handleLine(QString::fromUtf8(std::exchange(m_pending, {}))))
                return ended(error);
        }
        return ended(m_state.finish());
    }

    // What the throttle held back is handed on: the stream failed, and it is what stays of the
    // reply, or the stream pauses, and it is shown meanwhile.
    Step handOverHeldBack() {
        const std::lock_guard lock(m_mutex);
        m_state.handOverHeldBack();
        return ended(std::nullopt);
    }

    // All that was read, to be handed on at once: the bytes the network layer still held, and what
    // the throttle holds back. (A failure in them ends nothing here: the stream's own end tells it.)
    void handOverAllRead(const QByteArray& bytes) {
        const std::lock_guard lock(m_mutex);
        if (!bytes.isEmpty())
            readLocked(bytes);
        m_state.handOverHeldBack();
    }

    // What waits to be handed on, in the order it was made.
    QList<HandedOver> take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_handedOver, {});
    }

    QString candidate() const {
        const std::lock_guard lock(m_mutex);
        return m_state.candidate();
    }

private:
    std::optional<BackendError> readLocked(const QByteArray& bytes) {
        m_pending += bytes;
        qsizetype start = 0;
        for (qsizetype end; (end = m_pending.indexOf('\n', start)) >= 0; start = end + 1) {
            qsizetype length = end - start;
            if (length > 0 && m_pending[end - 1] == '\r')
                --length;
            const QString line = QString::fromUtf8(m_pending.constData() + start, length);
            if (auto error = m_state.handleLine(line))
                return error;
        }
        m_pending.remove(0, start);
        // An unfinished line (or event) longer than any reply is not the backend's stream.
        if (m_pending.size() > BackendLimits::maxReplyBytes ||
            m_state.pendingEventSize() > BackendLimits::maxReplyBytes)
            return oversizeReplyError(
                QStringLiteral("a line of the reply stream grew past %1 bytes").arg(BackendLimits::maxReplyBytes));
        return std::nullopt;
    }

    Step ended(std::optional<BackendError> error) const { return {std::move(error), m_state.heldBackDueInMs()}; }

    mutable std::mutex m_mutex;
    QByteArray m_pending;
    BackendClient::StreamState m_state;
    QList<HandedOver> m_handedOver;
};

// One step of a stream's reading, run on a parse thread.
QFuture<StreamReading::Step> parseStream(const std::shared_ptr<StreamReading>& reading,
                                         std::function<StreamReading::Step(StreamReading&)> step) {
    return QtConcurrent::run(&streamParsePool(), [reading, step = std::move(step)] { return step(*reading); });
}

// Hands on, on the GUI thread, what the reading made, in the order it made it.
void handOn(StreamReading& reading, const BackendClient::ProgressCallback& onProgress,
            const BackendClient::ProgressCallback& onReasoningProgress) {
    for (const StreamReading::HandedOver& handed : reading.take()) {
        const BackendClient::ProgressCallback& receiver = handed.reasoning ? onReasoningProgress : onProgress;
        if (receiver)
            receiver(handed.piece);
    }
}

const QString kNoHttpResponse = QStringLiteral("后端没有返回有效 HTTP 响应");

// The backend refuses a larger body before reading it; saying so here names the cause.
std::optional<BackendError> oversizeError(const BackendClient::ChatRequestBody& body) {
    if (body.json.size() <= BackendLimits::maxChatBodyBytes)
        return std::nullopt;
    constexpr qint64 megabyte = 1024 * 1024;
    return BackendError::backend(
        413, QStringLiteral("请求内容过大（%1 MB），超过本地后端可接收的 %2 MB。请减少或缩小附件后重试。")
                 .arg((body.json.size() + megabyte - 1) / megabyte)
                 .arg(BackendLimits::maxChatBodyBytes / megabyte));
}

}  // namespace

BackendClient::AttachmentPayload BackendClient::AttachmentPayload::from(const ChatAttachment& attachment) {
    return {attachment.kind == ChatAttachment::Kind::image, attachment.mimeType, attachment.fileName, attachment.data};
}

BackendClient::BackendClient(double requestTimeoutInterval) : m_requestTimeoutInterval(requestTimeoutInterval) {}

BackendClient::ChatRequestBody BackendClient::makeRequestBody(const QList<AttachmentPayload>& attachments,
                                                              const std::optional<QUuid>& sessionID,
                                                              const QString& question,
                                                              const std::optional<QString>& clipboardText,
                                                              const QList<ConversationTurn>& conversationTurns,
                                                              const std::optional<ModelConfig>& modelConfig) {
    QByteArray out = "{";
    if (sessionID)
        appendMember(out, "session_id", sessionID->toString(QUuid::WithoutBraces).toUpper());
    appendMember(out, "question", question);
    if (clipboardText)
        appendMember(out, "clipboard_text", *clipboardText);

    out += ",\"conversation_turns\":[";
    for (qsizetype i = 0; i < conversationTurns.size(); ++i) {
        QByteArray turn = "{";
        appendMember(turn, "role", conversationTurns[i].role);
        appendMember(turn, "text", conversationTurns[i].text);
        out += (i ? "," : "") + turn + '}';
    }
    out += "],\"images\":[";
    bool first = true;
    for (const AttachmentPayload& payload : attachments) {
        if (!payload.isImage)
            continue;
        QByteArray image = "{";
        appendMember(image, "mime_type", payload.mimeType);
        appendBase64Member(image, "data_base64", payload.data);
        out += (first ? "" : ",") + image + '}';
        first = false;
    }
    out += "],\"files\":[";
    first = true;
    for (const AttachmentPayload& payload : attachments) {
        if (payload.isImage)
            continue;
        QByteArray file = "{";
        appendMember(file, "mime_type", payload.mimeType);
        appendMember(file, "file_name", payload.fileName);
        appendBase64Member(file, "data_base64", payload.data);
        out += (first ? "" : ",") + file + '}';
        first = false;
    }
    out += ']';
    if (modelConfig) {
        QByteArray config = "{";
        appendMember(config, "provider", modelConfig->provider);
        appendMember(config, "api_key", modelConfig->api_key);
        appendMember(config, "base_url", modelConfig->base_url);
        appendMember(config, "model", modelConfig->model);
        out += ",\"model_config\":" + config + '}';
    }
    out += '}';
    return {out};
}

QCoro::Task<BackendClient::PreparedRequest> BackendClient::prepareRequest(QList<AttachmentPayload> attachments,
                                                                          std::optional<QUuid> sessionID,
                                                                          QString question,
                                                                          std::optional<QString> clipboardText,
                                                                          QList<ConversationTurn> conversationTurns,
                                                                          std::optional<ModelConfig> modelConfig) {
    auto future = QtConcurrent::run([=] {
        return PreparedRequest{
            makeRequestBody(attachments, sessionID, question, clipboardText, conversationTurns, modelConfig)};
    });
    co_return co_await future;
}

QUrl BackendClient::streamURL(const QUrl& chatURL) {
    if (!chatURL.isValid())
        return chatURL;
    QUrl url = chatURL;
    const QString path = url.path();
    if (path.endsWith(QStringLiteral("/chat")))
        url.setPath(path.chopped(5) + QStringLiteral("/chat/stream"));
    else if (path.endsWith(QLatin1Char('/')))
        url.setPath(path + QStringLiteral("stream"));
    else
        url.setPath(path + QStringLiteral("/stream"));
    return url.isValid() ? url : chatURL;
}

QCoro::Task<Expected<QString, BackendError>> BackendClient::sendChat(ChatRequestBody body, Endpoint endpoint) const {
    return postChat(std::move(body), std::move(endpoint), m_requestTimeoutInterval, nullptr);
}

QCoro::Task<Expected<QString, BackendError>> BackendClient::postChat(ChatRequestBody body, Endpoint endpoint,
                                                                     double requestTimeoutInterval,
                                                                     std::shared_ptr<StreamStop> stop) {
    const BackendError stoppedError{BackendError::Kind::cancelled, 0, QStringLiteral("stopped")};
    if (stop && stop->isStopped())
        co_return unexpected(stoppedError);
    if (const std::optional<BackendError> oversize = oversizeError(body))
        co_return unexpected(*oversize);
    const QNetworkRequest request = jsonRequest(endpoint.chatURL, endpoint.token, requestTimeoutInterval);
    QNetworkReply* reply = SharedNetwork::manager().post(request, body.json);
    // A stop or the asker's end closes this request as it closes the stream's.
    if (stop)
        stop->m_reply = reply;
    const BoundedReplyBody* reader = BoundedReplyBody::attach(reply, BackendLimits::maxReplyBytes);
    co_await reply;
    reply->deleteLater();  // the reader goes with it
    if (stop && stop->isStopped())
        co_return unexpected(stoppedError);
    if (reader->overrun() != BoundedReplyBody::Overrun::none)
        co_return unexpected(oversizeReplyError(reader->overrunText()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return unexpected(transportError(reply));
        co_return unexpected(BackendError::backend(-1, kNoHttpResponse));
    }
    const QByteArray& responseBody = reader->body();
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(responseBody);
        if (decoder.hasError())
            text.clear();
        co_return unexpected(BackendError::backend(code, QStringLiteral("后端请求失败（%1）：").arg(code) + text));
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(responseBody, &parseError);
    const QJsonValue markdown = document.object().value(QLatin1String("markdown"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !markdown.isString()) {
        const QString why = parseError.error != QJsonParseError::NoError
                                ? parseError.errorString()
                                : QStringLiteral("the reply has no \"markdown\" text");
        co_return unexpected(BackendError{BackendError::Kind::decoding, 0, why});
    }
    co_return markdown.toString();
}

void BackendClient::StreamStop::handOverRead() {
    if (m_handOverRead)
        m_handOverRead();
}

void BackendClient::StreamStop::abandon() {
    m_handOverRead = nullptr;
    m_stopped = true;
    if (QNetworkReply* reply = m_reply.data(); reply && !reply->isFinished()) {
        QTimer::singleShot(0, reply, [reply] {
            if (!reply->isFinished())
                reply->abort();
        });
    }
}

void BackendClient::StreamStop::stop() {
    // The reply stops with all that was read of it; closing the request drops what the network
    // layer still holds.
    handOverRead();
    m_stopped = true;
    if (QNetworkReply* reply = m_reply.data(); reply && !reply->isFinished())
        reply->abort();
}

QCoro::Task<Expected<QString, BackendError>> BackendClient::streamChat(
    std::optional<QUuid> sessionID, QString question, std::optional<QString> clipboardText,
    QList<ConversationTurn> conversationTurns, QList<ChatAttachment> attachments,
    std::optional<ModelConfig> modelConfig, ProgressCallback onProgress, ProgressCallback onReasoningProgress,
    BackendRuntime* runtime, std::shared_ptr<StreamStop> stop) const {
    return runStream(std::move(sessionID), std::move(question), std::move(clipboardText), std::move(conversationTurns),
                     std::move(attachments), std::move(modelConfig), std::move(onProgress),
                     std::move(onReasoningProgress), runtime ? runtime : &BackendRuntime::shared(),
                     m_requestTimeoutInterval, std::move(stop));
}

QCoro::Task<Expected<QString, BackendError>> BackendClient::runStream(
    std::optional<QUuid> sessionID, QString question, std::optional<QString> clipboardText,
    QList<ConversationTurn> conversationTurns, QList<ChatAttachment> attachments,
    std::optional<ModelConfig> modelConfig, ProgressCallback onProgress, ProgressCallback onReasoningProgress,
    QPointer<BackendRuntime> runtime, double requestTimeoutInterval, std::shared_ptr<StreamStop> stop) {
    const auto stopped = [&stop] { return stop && stop->isStopped(); };
    const BackendError stoppedError{BackendError::Kind::cancelled, 0, QStringLiteral("stopped")};
    QList<AttachmentPayload> payloads;
    payloads.reserve(attachments.size());
    for (const ChatAttachment& attachment : attachments)
        payloads.append(AttachmentPayload::from(attachment));
    const PreparedRequest prepared =
        co_await prepareRequest(payloads, sessionID, question, clipboardText, conversationTurns, modelConfig);
    if (stopped() || !runtime)
        co_return unexpected(stoppedError);
    if (const std::optional<BackendError> oversize = oversizeError(prepared.body))
        co_return unexpected(*oversize);

    const Expected<Endpoint, BackendError> resolved = co_await runtime->resolveChatURL();
    if (stopped())
        co_return unexpected(stoppedError);
    if (!resolved)
        co_return unexpected(resolved.error());
    const Endpoint endpoint = resolved.value();

    QNetworkRequest request = jsonRequest(streamURL(endpoint.chatURL), endpoint.token, requestTimeoutInterval);
    request.setRawHeader("Accept", "text/event-stream");
    QNetworkReply* reply = SharedNetwork::manager().post(request, prepared.body.json);
    if (stop)
        stop->m_reply = reply;
    BoundedReplyBody::limitReadAhead(reply, kStreamReadBuffer);
    // The reply is ours until this call returns, whichever way it returns.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });

    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await qCoro(reply).waitForReadyRead(-1);
    if (stopped())
        co_return unexpected(stoppedError);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return unexpected(transportError(reply));
        co_return unexpected(BackendError::backend(-1, kNoHttpResponse));
    }
    const int code = status.toInt();
    if (code == 404 || code == 405)
        co_return co_await postChat(prepared.body, endpoint, requestTimeoutInterval, stop);
    if (code < 200 || code > 299)
        co_return unexpected(BackendError::backend(code, QStringLiteral("后端流式请求失败（%1）").arg(code)));

    // The stream is parsed off the GUI thread, one reading at a time; this thread only takes the
    // bytes from the network layer and hands on what each reading made of them. (Each step is made
    // in a statement of its own before it is awaited: temporaries in a statement that awaits are
    // destroyed twice by some compilers' coroutines.)
    const auto reading = std::make_shared<StreamReading>();
    if (stop) {
        stop->m_handOverRead = [reading, guard = QPointer(reply), onProgress, onReasoningProgress] {
            reading->handOverAllRead(guard ? guard->readAll() : QByteArray());
            handOn(*reading, onProgress, onReasoningProgress);
        };
    }
    const auto forgetReading = qScopeGuard([&stop] {
        if (stop)
            stop->m_handOverRead = nullptr;
    });
    QFuture<StreamReading::Step> parsing;
    StreamReading::Step step;
    for (;;) {
        QByteArray bytes = reply->readAll();
        if (!bytes.isEmpty()) {
            parsing = parseStream(reading, [bytes](StreamReading& stream) { return stream.read(bytes); });
            bytes.clear();
            step = co_await parsing;
            // A stop took what the step made along with the rest.
            if (stopped())
                co_return unexpected(stoppedError);
            handOn(*reading, onProgress, onReasoningProgress);
            if (step.error)
                co_return unexpected(*step.error);
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        if (reply->bytesAvailable() != 0)
            continue;
        if (step.heldBackDueInMs < 0) {
            co_await qCoro(reply).waitForReadyRead(-1);
            continue;
        }
        // What the throttle holds back waits for the next piece only as long as the throttle
        // would: a provider that pauses leaves it shown meanwhile.
        const bool arrived = co_await qCoro(reply).waitForReadyRead(int(std::max<qint64>(1, step.heldBackDueInMs)));
        if (arrived || stopped() || reply->bytesAvailable() != 0 || reply->isFinished())
            continue;
        parsing = parseStream(reading, [](StreamReading& stream) { return stream.handOverHeldBack(); });
        step = co_await parsing;
        if (stopped())
            co_return unexpected(stoppedError);
        handOn(*reading, onProgress, onReasoningProgress);
    }
    if (stopped())
        co_return unexpected(stoppedError);
    if (reply->error() != QNetworkReply::NoError) {
        parsing = parseStream(reading, [](StreamReading& stream) { return stream.handOverHeldBack(); });
        step = co_await parsing;
        handOn(*reading, onProgress, onReasoningProgress);
        co_return unexpected(transportError(reply));
    }
    parsing = parseStream(reading, [](StreamReading& stream) { return stream.finish(); });
    step = co_await parsing;
    handOn(*reading, onProgress, onReasoningProgress);
    if (step.error)
        co_return unexpected(*step.error);

    const QString candidate = reading->candidate();
    if (!candidate.trimmed().isEmpty())
        co_return candidate;
    co_return co_await postChat(prepared.body, endpoint, requestTimeoutInterval, stop);
}
