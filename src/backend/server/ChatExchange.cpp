#include "backend/server/ChatExchange.h"

#include "backend/server/ProviderCall.h"
#include "platform/AppLog.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace {

constexpr QStringView kTag = u"ChatExchange";

}  // namespace

ChatExchange::ChatExchange(Mode mode, QTcpSocket* socket, QNetworkAccessManager& network, ProviderRequest request,
                           QString label, QObject* parent)
    : QObject(parent),
      m_mode(mode),
      m_client(socket),
      m_call(new ProviderCall(network, std::move(request), this)),
      m_label(std::move(label)) {
    connect(m_call, &ProviderCall::textReceived, this, &ChatExchange::onText);
    connect(m_call, &ProviderCall::reasoningReceived, this, &ChatExchange::onReasoning);
    connect(m_call, &ProviderCall::succeeded, this, &ChatExchange::onSucceeded);
    connect(m_call, &ProviderCall::failed, this, &ChatExchange::onFailed);
    connect(socket, &QTcpSocket::disconnected, this, &ChatExchange::onClientGone);
    connect(socket, &QObject::destroyed, this, &ChatExchange::onClientGone);
}

void ChatExchange::start() {
    m_clock.start();
    if (m_mode == Mode::Stream)
        m_client.beginStream("text/event-stream; charset=utf-8");
    m_call->start();
}

QByteArray ChatExchange::sseEvent(const char* name, const QJsonObject& payload) {
    return QByteArray("event: ") + name + "\ndata: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

void ChatExchange::refuse(Mode mode, QTcpSocket* socket, int status, const QString& message) {
    ClientConnection client(socket);
    if (mode == Mode::Stream)
        client.beginStream("text/event-stream; charset=utf-8");
    writeError(client, mode, status, message);
}

void ChatExchange::writeError(ClientConnection& client, Mode mode, int status, const QString& message) {
    if (mode == Mode::Stream) {
        client.writeChunk(sseEvent("error", QJsonObject{{"error", message}, {"status", status}}));
        client.endStream();
    } else {
        client.respond(status, "text/plain; charset=utf-8", message.toUtf8());
    }
}

void ChatExchange::onText(const QString& piece) {
    m_text += piece;
    ++m_pieces;
    if (m_mode == Mode::Stream)
        m_client.writeChunk(sseEvent("delta", QJsonObject{{"delta", piece}}));
}

void ChatExchange::onReasoning(const QString& piece) {
    m_reasoningLength += piece.size();
    if (m_mode == Mode::Stream)
        m_client.writeChunk(sseEvent("reasoning", QJsonObject{{"delta", piece}}));
}

void ChatExchange::onSucceeded() {
    if (m_mode == Mode::Stream) {
        m_client.writeChunk(sseEvent("final", QJsonObject{{"text", m_text}}));
        m_client.endStream();
    } else {
        const QJsonObject body{{"markdown", m_text}};
        m_client.respond(200, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    finish(QStringLiteral("done"));
}

void ChatExchange::onFailed(int status, const QString& message) {
    writeError(m_client, m_mode, status, message);
    finish(QStringLiteral("provider error %1 (message %2 chars)").arg(status).arg(message.size()));
}

void ChatExchange::onClientGone() {
    if (m_finished)
        return;
    m_call->abort();
    finish(QStringLiteral("client went away; provider request cancelled"));
}

void ChatExchange::finish(const QString& outcome) {
    if (m_finished)
        return;
    m_finished = true;
    AppLog::info(
        kTag,
        QStringLiteral("%1: %2; provider HTTP %3, reply %4 chars in %5 pieces, reasoning %6 chars, %7 ms")
            .arg(m_label, outcome, QString::number(m_call->httpStatus()), QString::number(m_text.size()),
                 QString::number(m_pieces), QString::number(m_reasoningLength), QString::number(m_clock.elapsed())));
    deleteLater();
}
