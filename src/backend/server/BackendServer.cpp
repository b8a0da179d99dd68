#include "backend/server/BackendServer.h"

#include "backend/server/ChatExchange.h"
#include "backend/server/ChatRequest.h"
#include "backend/server/ClientConnection.h"
#include "backend/server/ProviderRequest.h"
#include "platform/AppLog.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr QStringView kTag = u"BackendServer";

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void respondText(QTcpSocket* socket, int status, const QString& message) {
    ClientConnection(socket).respond(status, "text/plain; charset=utf-8", message.toUtf8());
}

}  // namespace

BackendServer::BackendServer(QByteArray token, QObject* parent) : QAbstractHttpServer(parent) {
    if (!token.isEmpty())
        m_tokenDigest = sha256(token);
}

void BackendServer::serve(QTcpServer* listening) {
    bind(listening);
}

bool BackendServer::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool BackendServer::isAuthorized(const QHttpServerRequest& request) const {
    if (m_tokenDigest.isEmpty())
        return true;
    const QByteArray header = headerValue(request, "Authorization").trimmed();
    const QByteArray scheme = "bearer ";
    if (header.left(scheme.size()).toLower() != scheme)
        return false;
    // Both sides are hashed first, so the comparison takes the same time for every guess.
    return constantTimeEquals(sha256(header.mid(scheme.size()).trimmed()), m_tokenDigest);
}

bool BackendServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    const auto method = request.method();
    if (path == QLatin1String("/health")) {
        if (method != QHttpServerRequest::Method::Get)
            respondText(socket, 405, QStringLiteral("/health 只接受 GET"));
        else
            ClientConnection(socket).respond(200, "application/json", R"({"ok":true})");
        return true;
    }
    const bool stream = path == QLatin1String("/chat/stream");
    if (!stream && path != QLatin1String("/chat")) {
        respondText(socket, 404, QStringLiteral("没有这个地址：%1").arg(path));
        return true;
    }
    if (method != QHttpServerRequest::Method::Post) {
        respondText(socket, 405, QStringLiteral("%1 只接受 POST").arg(path));
        return true;
    }
    if (!isAuthorized(request)) {
        AppLog::warning(kTag, QStringLiteral("%1: refused a request without the right token").arg(path));
        respondText(socket, 401, QStringLiteral("缺少或错误的后端令牌"));
        return true;
    }
    const QByteArray body = request.body();
    const Expected<ChatRequest, QString> chat = ChatRequest::fromJson(body);
    const Expected<ProviderRequest, QString> provider =
        chat ? ProviderRequest::build(chat.value()) : Expected<ProviderRequest, QString>(unexpected(chat.error()));
    if (!provider) {
        AppLog::warning(kTag, QStringLiteral("%1: bad request body (%2 bytes): %3")
                                  .arg(path, QString::number(body.size()), provider.error()));
        respondText(socket, 400, provider.error());
        return true;
    }
    const ChatRequest& c = chat.value();
    const QString label = path + QLatin1Char(' ') + c.modelConfig.provider;
    AppLog::info(kTag, QStringLiteral("%1: %2 via %3; body %4 bytes, %5 turns, %6 images, %7 files, key %8")
                           .arg(label, c.modelConfig.model, dialectName(provider.value().dialect),
                                QString::number(body.size()), QString::number(c.turns.size()),
                                QString::number(c.images.size()), QString::number(c.files.size()),
                                c.modelConfig.apiKey.isEmpty() ? QStringLiteral("absent") : QStringLiteral("present")));
    auto* exchange = new ChatExchange(stream ? ChatExchange::Mode::Stream : ChatExchange::Mode::Plain, socket,
                                      m_network, provider.value(), label, this);
    exchange->start();
    return true;
}

void BackendServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    respondText(socket, 404, QStringLiteral("没有这个地址：%1").arg(request.url().path()));
}
