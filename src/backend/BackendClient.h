#pragma once

#include "backend/BackendError.h"
#include "chat/ChatAttachment.h"
#include "platform/core/Expected.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class BackendRuntime;

// The local backend's chat client: one JSON request per question, answered as a
// server-sent-event stream or, as a fallback, as one JSON reply.
class BackendClient {
public:
    // The provider configuration sent with a request; JSON keys are the field names.
    struct ModelConfig {
        QString provider;
        QString api_key;
        QString base_url;
        QString model;
        friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
    };

    // One earlier turn of the conversation.
    struct ConversationTurn {
        QString role;
        QString text;
        friend bool operator==(const ConversationTurn&, const ConversationTurn&) = default;
    };

    // One attachment reduced to what the request needs.
    struct AttachmentPayload {
        bool isImage = false;
        QString mimeType;
        QString fileName;
        QByteArray data;
        static AttachmentPayload from(const ChatAttachment& attachment);
    };

    // The JSON request body, already encoded.
    struct ChatRequestBody {
        QByteArray json;
    };
    struct PreparedRequest {
        ChatRequestBody body;
    };

    // Where chat requests go, with the token the managed backend requires
    // (empty for an external or fallback backend).
    struct Endpoint {
        QUrl chatURL;
        QString token;
    };

    // One hand-over of a streamed text: what came since the last one, to be appended to it, or
    // the whole text anew (`restarts`) when the stream replaced it (a full or final text that does
    // not continue what came). A receiver keeps the text itself: handed over whole again and again,
    // a text of megabytes would be copied whole at every next piece appended to it.
    struct StreamedText {
        QString text;
        bool restarts = false;

        // The text a receiver holds after this hand-over, given the one it held.
        QString appliedTo(const QString& before) const { return restarts ? text : before + text; }
        void applyTo(QString& held) const {
            if (restarts)
                held = text;
            else
                held += text;
        }
    };
    using ProgressCallback = std::function<void(const StreamedText&)>;

    // Ends a streamed request before its end, from the asking side: all that the stream has read
    // is handed on first, then the request to the backend is closed, which makes the backend close
    // its own request to the provider, and the stream returns a `cancelled` error. Shared by the
    // asker and the stream it was handed to; GUI thread.
    class StreamStop {
    public:
        // Hands on at once, through the stream's progress callbacks, all that the stream has read:
        // what its throttle holds back and what waits unparsed in the network layer. Waits for a
        // parse step under way to end. The stream goes on.
        void handOverRead();
        void stop();
        // The asker is gone (destroyed while the stream ran): nothing more is handed on, and the
        // request is closed on the next turn of the event loop, not inside the asker's destructor,
        // where the stream, resumed by the close, would run the asker's code on its way out.
        void abandon();
        bool isStopped() const { return m_stopped; }

    private:
        friend class BackendClient;
        QPointer<QNetworkReply> m_reply;
        std::function<void()> m_handOverRead;
        bool m_stopped = false;
    };

    explicit BackendClient(double requestTimeoutInterval = 3600);

    double requestTimeoutInterval() const { return m_requestTimeoutInterval; }

    // Builds the request body off the GUI thread (attachments are base64-encoded there).
    static QCoro::Task<PreparedRequest> prepareRequest(QList<AttachmentPayload> attachments,
                                                       std::optional<QUuid> sessionID, QString question,
                                                       std::optional<QString> clipboardText,
                                                       QList<ConversationTurn> conversationTurns,
                                                       std::optional<ModelConfig> modelConfig);
    // The body itself, synchronously; what prepareRequest runs on the pool.
    static ChatRequestBody makeRequestBody(const QList<AttachmentPayload>& attachments,
                                           const std::optional<QUuid>& sessionID, const QString& question,
                                           const std::optional<QString>& clipboardText,
                                           const QList<ConversationTurn>& conversationTurns,
                                           const std::optional<ModelConfig>& modelConfig);

    // The plain request: the whole reply's "markdown" text. Neither request holds the client: it may
    // be gone before the request ends.
    QCoro::Task<Expected<QString, BackendError>> sendChat(ChatRequestBody body, Endpoint endpoint) const;

    // The streamed request. Progress callbacks run on the GUI thread with what came of
    // the text since the last one, throttled; the result is the final reply text. The
    // runtime provides the chat URL (the shared one unless another is given); a runtime gone
    // before it did ends the request as cancelled.
    QCoro::Task<Expected<QString, BackendError>> streamChat(std::optional<QUuid> sessionID, QString question,
                                                            std::optional<QString> clipboardText,
                                                            QList<ConversationTurn> conversationTurns,
                                                            QList<ChatAttachment> attachments,
                                                            std::optional<ModelConfig> modelConfig,
                                                            ProgressCallback onProgress,
                                                            ProgressCallback onReasoningProgress,
                                                            BackendRuntime* runtime = nullptr,
                                                            std::shared_ptr<StreamStop> stop = nullptr) const;

    // The stream endpoint of a chat URL: ".../chat" → ".../chat/stream".
    static QUrl streamURL(const QUrl& chatURL);

    class StreamState;

private:
    // The requests themselves, which outlive the client that made them where its owner let go of it.
    static QCoro::Task<Expected<QString, BackendError>> postChat(ChatRequestBody body, Endpoint endpoint,
                                                                 double requestTimeoutInterval,
                                                                 std::shared_ptr<StreamStop> stop);
    static QCoro::Task<Expected<QString, BackendError>> runStream(
        std::optional<QUuid> sessionID, QString question, std::optional<QString> clipboardText,
        QList<ConversationTurn> conversationTurns, QList<ChatAttachment> attachments,
        std::optional<ModelConfig> modelConfig, ProgressCallback onProgress, ProgressCallback onReasoningProgress,
        QPointer<BackendRuntime> runtime, double requestTimeoutInterval, std::shared_ptr<StreamStop> stop);

    double m_requestTimeoutInterval;
};
