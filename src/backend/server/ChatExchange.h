#pragma once

#include "backend/server/ClientConnection.h"
#include "backend/server/ProviderRequest.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

class ProviderCall;
class QNetworkAccessManager;
class QTcpSocket;

// One chat from the application's request to the end of its response: calls the
// provider and passes its reply on, either as server-sent events while it grows
// ("/chat/stream") or whole at the end ("/chat"). When the application's
// connection goes away first, the provider request is cancelled. Deletes itself
// when done.
class ChatExchange : public QObject {
    Q_OBJECT

public:
    enum class Mode { Stream, Plain };

    // `replyTextLimit`: the longest reply passed on, in UTF-8 bytes (BackendLimits::maxReplyTextBytes).
    ChatExchange(Mode mode, QTcpSocket* socket, QNetworkAccessManager& network, ProviderRequest request, QString label,
                 qint64 replyTextLimit, QObject* parent = nullptr);

    void start();

    // One server-sent event: "event: <name>", one "data:" line of compact JSON, an empty line.
    static QByteArray sseEvent(const char* name, const QJsonObject& payload);

    // Refuses a well-formed chat the backend cannot carry out (a model configuration it cannot
    // use): on the stream as an "error" event with the text and the status, which the
    // application shows as they stand; on the plain chat as that status with the text.
    static void refuse(Mode mode, QTcpSocket* socket, int status, const QString& message);

private:
    // Ends the response with an error: the "error" event and the stream's end (its head already
    // written), or the whole plain response.
    static void writeError(ClientConnection& client, Mode mode, int status, const QString& message);

    void onText(const QString& piece);
    void onReasoning(const QString& piece);
    // Counts a piece against the reply's limit; false, with the reply ended, past it.
    bool admit(const QString& piece);
    void endTooLong();
    // Holds the provider while the application has not taken what was written to it.
    void checkBacklog();
    void onSucceeded();
    void onFailed(int status, const QString& message);
    void onClientGone();
    void finish(const QString& outcome);

    Mode m_mode;
    ClientConnection m_client;
    ProviderCall* m_call = nullptr;
    QString m_label;  // "<path> <provider>" for log lines
    QString m_text;
    qsizetype m_reasoningLength = 0;
    qint64 m_replyTextLimit;
    qint64 m_replyBytes = 0;  // UTF-8 bytes of text and reasoning passed on
    int m_pieces = 0;
    bool m_finished = false;
    QElapsedTimer m_clock;
};
