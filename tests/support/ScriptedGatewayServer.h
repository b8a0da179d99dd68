#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <functional>

class QWebSocket;

// A loopback WebSocket peer that plays an OpenClaw gateway from a script, for the
// gateway client's tests. By default every new connection gets a
// "connect.challenge" event at once; what the peer answers to the client's frames
// is up to the handler. Frames that are not JSON objects are recorded as text only.
//
//   ScriptedGatewayServer gateway;
//   gateway.listen();
//   gateway.setHandler([&](const QJsonObject& frame) {
//       if (frame["method"] == "connect") gateway.sendFrame(ScriptedGatewayServer::helloOk(frame));
//   });
class ScriptedGatewayServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QJsonObject& frame)>;

    explicit ScriptedGatewayServer(QObject* parent = nullptr);
    ~ScriptedGatewayServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QUrl url() const;  // "ws://127.0.0.1:<port>"
    // "127.0.0.1:<port>", the address as a user would type it.
    QString address() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Whether a new connection gets the challenge at once (default true), and its nonce.
    void setChallengeOnConnect(bool send) { m_challengeOnConnect = send; }
    void setNonce(const QString& nonce) { m_nonce = nonce; }
    QString nonce() const { return m_nonce; }

    // To the newest connection.
    void sendText(const QByteArray& text);
    void sendFrame(const QJsonObject& frame);
    void sendChallenge();
    // Accepts the client's agent request and ends its run with a final assistant text.
    void answerAgentRequest(const QJsonObject& request, const QString& text);
    void closeConnection(QWebSocketProtocol::CloseCode code);

    int connectionCount() const { return m_connectionCount; }
    // Open connections right now.
    int openConnections() const;
    const QList<QByteArray>& receivedTexts() const { return m_texts; }
    // The client's frames that parsed as JSON objects, in order.
    const QList<QJsonObject>& receivedFrames() const { return m_frames; }
    // The client's frames with this "method", in order.
    QList<QJsonObject> framesWithMethod(const QString& method) const;
    // Close codes of connections the client closed, in order.
    const QList<int>& clientCloseCodes() const { return m_clientCloseCodes; }

    // The successful answer to a "connect" request, with a device token when given.
    static QJsonObject helloOk(const QJsonObject& request, const QString& deviceToken = {});
    // A failed answer: "error" with "code", "message" and, when given, "details" → "code".
    static QJsonObject errorResponse(const QJsonObject& request, const QString& code, const QString& message,
                                     const QString& detailsCode = {});
    // The refusal of a gateway in its first seconds, as the real one sends it: UNAVAILABLE,
    // retryable after `retryAfterMs` (a close with 1013 follows it there).
    static QJsonObject startingRefusal(const QJsonObject& request, int retryAfterMs);

Q_SIGNALS:
    void frameReceived(const QJsonObject& frame);

private:
    void onNewConnection();
    void onText(QWebSocket* socket, const QString& text);

    QWebSocketServer m_server;
    QList<QPointer<QWebSocket>> m_sockets;
    Handler m_handler;
    bool m_challengeOnConnect = true;
    QString m_nonce = QStringLiteral("nonce-0123456789");
    int m_connectionCount = 0;
    QList<QByteArray> m_texts;
    QList<QJsonObject> m_frames;
    QList<int> m_clientCloseCodes;
};
