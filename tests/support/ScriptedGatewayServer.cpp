/*
 * Implements a loopback WebSocket server that keeps each accepted socket as its own child, tracked
 * in a list of guarded pointers with the newest last. Every text message is stored raw first; if
 * it parses as a JSON object it is also stored as a frame, announced through frameReceived and
 * then passed to the handler. The handler answers through the send methods, which always go to the
 * newest listed connection. The static builders shape "res" answers that carry the request's "id",
 * and the nonce goes out in a "connect.challenge" event on each new connection unless that is
 * turned off.
 */
#include "ScriptedGatewayServer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

ScriptedGatewayServer::ScriptedGatewayServer(QObject* parent)
    : QObject(parent), m_server(QStringLiteral("scripted-gateway"), QWebSocketServer::NonSecureMode) {
    connect(&m_server, &QWebSocketServer::newConnection, this, &ScriptedGatewayServer::onNewConnection);
}

// Cutting the connections to this object first keeps any disconnected signal from abort out of the
// lambda that removes sockets from m_sockets while this loop walks it.
ScriptedGatewayServer::~ScriptedGatewayServer() {
    for (const QPointer<QWebSocket>& socket : m_sockets) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
        }
    }
    m_server.close();
}

// Port 0 lets the system pick a free port; port() reads back which one it picked, and it is 0
// while not listening.
bool ScriptedGatewayServer::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedGatewayServer::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port()));
}

QString ScriptedGatewayServer::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

// One newConnection signal can stand for several pending sockets, so the loop drains them all.
// Each socket is parented here so it goes with the server if it has not disconnected before.
void ScriptedGatewayServer::onNewConnection() {
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        ++m_connectionCount;
        m_sockets.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onText(socket, text); });
        // This runs on every disconnect, whichever side closed, and records the code. The socket
        // is removed from the list, so the next "newest" for sending is the one before it.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clientCloseCodes.append(int(socket->closeCode()));
            m_sockets.removeAll(socket);
            socket->deleteLater();
        });
        // The socket was just appended, so the challenge reaches this new connection.
        if (m_challengeOnConnect)
            sendChallenge();
    }
}

// Raw text is kept before parsing, so arrays and invalid JSON still show up in receivedTexts but
// never reach frames, the signal or the handler. The signal fires before the handler runs.
void ScriptedGatewayServer::onText(QWebSocket*, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    m_texts.append(bytes);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return;
    const QJsonObject frame = document.object();
    m_frames.append(frame);
    Q_EMIT frameReceived(frame);
    if (m_handler)
        m_handler(frame);
}

// Nothing is sent, and nothing is reported, when no connection is listed or the newest has already
// been deleted.
void ScriptedGatewayServer::sendText(const QByteArray& text) {
    if (!m_sockets.isEmpty() && m_sockets.last())
        m_sockets.last()->sendTextMessage(QString::fromUtf8(text));
}

void ScriptedGatewayServer::sendFrame(const QJsonObject& frame) {
    sendText(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

void ScriptedGatewayServer::sendChallenge() {
    const QJsonObject payload{{"nonce", m_nonce}, {"ts", QDateTime::currentMSecsSinceEpoch()}};
    sendFrame({{"type", "event"}, {"event", "connect.challenge"}, {"payload", payload}});
}

// Example: a request {"id":"7","params":{"idempotencyKey":"k1","sessionKey":"main"}} yields a
// "res" with id "7" and status "accepted", then a "chat" event with runId "k1", sessionKey "main",
// state "final" and the text as a single content item.
void ScriptedGatewayServer::answerAgentRequest(const QJsonObject& request, const QString& text) {
    const QJsonObject params = request.value("params").toObject();
    sendFrame(
        {{"type", "res"}, {"id", request.value("id")}, {"ok", true}, {"payload", QJsonObject{{"status", "accepted"}}}});
    const QJsonObject message{{"role", "assistant"},
                              {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    sendFrame({{"type", "event"},
               {"event", "chat"},
               {"payload", QJsonObject{{"runId", params.value("idempotencyKey")},
                                       {"sessionKey", params.value("sessionKey")},
                                       {"state", "final"},
                                       {"message", message}}}});
}

void ScriptedGatewayServer::closeConnection(QWebSocketProtocol::CloseCode code) {
    if (!m_sockets.isEmpty() && m_sockets.last())
        m_sockets.last()->close(code, QStringLiteral("scripted close"));
}

// Counts only sockets that are still alive and in the connected state, so a socket that is closing
// but not yet disconnected is left out.
int ScriptedGatewayServer::openConnections() const {
    int open = 0;
    for (const QPointer<QWebSocket>& socket : m_sockets)
        open += socket && socket->state() == QAbstractSocket::ConnectedState;
    return open;
}

QList<QJsonObject> ScriptedGatewayServer::framesWithMethod(const QString& method) const {
    QList<QJsonObject> frames;
    for (const QJsonObject& frame : m_frames) {
        if (frame.value(QLatin1String("method")).toString() == method)
            frames.append(frame);
    }
    return frames;
}

// The test is for null, not empty: the default QString{} adds no "auth", while an empty but
// non-null token still adds an "auth" object with an empty deviceToken.
QJsonObject ScriptedGatewayServer::helloOk(const QJsonObject& request, const QString& deviceToken) {
    QJsonObject payload{{"type", "hello-ok"}, {"protocol", 4}};
    if (!deviceToken.isNull())
        payload.insert(QLatin1String("auth"), QJsonObject{{"deviceToken", deviceToken}, {"role", "operator"}});
    return {{"type", "res"}, {"id", request.value(QLatin1String("id"))}, {"ok", true}, {"payload", payload}};
}

QJsonObject ScriptedGatewayServer::errorResponse(const QJsonObject& request, const QString& code,
                                                 const QString& message, const QString& detailsCode) {
    QJsonObject error{{"code", code}, {"message", message}};
    // Unlike helloOk, this test is for empty, so an empty detailsCode leaves "details" out.
    if (!detailsCode.isEmpty())
        error.insert(QLatin1String("details"), QJsonObject{{"code", detailsCode}});
    return {{"type", "res"}, {"id", request.value(QLatin1String("id"))}, {"ok", false}, {"error", error}};
}

// Example with retryAfterMs 500: error {code "UNAVAILABLE", message, retryable true, retryAfterMs
// 500, details {reason "startup-sidecars"}}.
QJsonObject ScriptedGatewayServer::startingRefusal(const QJsonObject& request, int retryAfterMs) {
    QJsonObject refusal = errorResponse(request, "UNAVAILABLE", "gateway starting; retry shortly");
    // value() returns a copy, so the edited error has to be inserted back into the refusal.
    QJsonObject error = refusal.value(QLatin1String("error")).toObject();
    error.insert(QLatin1String("retryable"), true);
    error.insert(QLatin1String("retryAfterMs"), retryAfterMs);
    error.insert(QLatin1String("details"), QJsonObject{{"reason", "startup-sidecars"}});
    refusal.insert(QLatin1String("error"), error);
    return refusal;
}
