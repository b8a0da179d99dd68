/*
 * Stands in for the sign-in backend, using a ScriptedHttpServer on loopback. handle records each
 * request under its path without the leading slash and answers the Apple authorize page itself. It
 * then replays the replies scripted for that path, first in first out, and otherwise falls back to
 * defaultReply, which acts out Google login, Apple ticket completion, refresh and logout. Sessions
 * come from sessionBody, which registers each refresh token against its user so that a later
 * refresh or logout finds it. Tickets and refresh tokens are removed when used.
 */
#include "AuthBackendStandIn.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Error bodies take the form {"detail":"…"} in compact JSON.
QByteArray detail(const QString& text) {
    return QJsonDocument(QJsonObject{{QStringLiteral("detail"), text}}).toJson(QJsonDocument::Compact);
}

// The claims of an unsigned or signed JWT, without checking anything.
QJsonObject jwtClaims(const QString& token) {
    const QStringList parts = token.split(u'.');
    // A token with no payload segment gives empty claims, so the login below falls back to sub
    // "unknown".
    if (parts.size() < 2)
        return {};
    // The payload is decoded as base64url; the signature is ignored, and a payload that is not
    // JSON gives an empty object.
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object();
}

}  // namespace

AuthBackendStandIn::AuthBackendStandIn(QObject* parent) : QObject(parent) {
    m_server.setHandler([this](const ScriptedHttpServer::Request& request) { return handle(request); });
}

bool AuthBackendStandIn::listen(quint16 port) {
    return m_server.listen(port);
}

QString AuthBackendStandIn::baseUrl() const {
    // The trailing slash lets relative paths such as "api/auth/refresh" be appended directly.
    return m_server.baseUrl() + QLatin1Char('/');
}

QString AuthBackendStandIn::appleAuthorizeUrl() const {
    return m_server.baseUrl() + QStringLiteral("/auth/authorize");
}

void AuthBackendStandIn::script(const QString& path, const Reply& reply) {
    // Replies queue per path and are used once each, in the order scripted.
    m_scripts[path].append(reply);
}

QList<AuthBackendStandIn::Recorded> AuthBackendStandIn::requests(const QString& path) const {
    QList<Recorded> found;
    for (const Recorded& recorded : m_requests) {
        // An empty path returns every recorded request.
        if (path.isEmpty() || recorded.path == path)
            found.append(recorded);
    }
    return found;
}

AuthBackendStandIn::Session AuthBackendStandIn::issueSession(const QString& userid) {
    const QJsonObject user{{QStringLiteral("userid"), userid}};
    // The session goes through sessionBody, so its refresh token is registered and a later refresh
    // with it succeeds.
    const QJsonObject body = QJsonDocument::fromJson(sessionBody(user)).object();
    return Session{userid, body.value(QStringLiteral("access_token")).toString(),
                   body.value(QStringLiteral("refresh_token")).toString()};
}

QString AuthBackendStandIn::mintTicket(const QString& userid) {
    const QString ticket = QStringLiteral("ticket-") + QUuid::createUuid().toString(QUuid::Id128);
    // An empty userid gets "apple-user-N" from the shared counter, which also shifts the numbers
    // in later token names.
    m_tickets.insert(ticket, userid.isEmpty() ? QStringLiteral("apple-user-%1").arg(++m_counter) : userid);
    return ticket;
}

QByteArray AuthBackendStandIn::sessionBody(const QJsonObject& user) {
    // The counter rises once per session: a first session with no ticket minted before it gets
    // "access-1-…" and "refresh-1-…".
    ++m_counter;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString refreshToken =
        QStringLiteral("refresh-%1-%2").arg(m_counter).arg(QUuid::createUuid().toString(QUuid::Id128));
    m_refreshTokens.insert(refreshToken, user);
    // The expiries are absolute seconds taken from the real clock at issue time.
    const QJsonObject body{
        {QStringLiteral("user"), user},
        {QStringLiteral("access_token"),
         QStringLiteral("access-%1-%2").arg(m_counter).arg(QUuid::createUuid().toString(QUuid::Id128))},
        {QStringLiteral("access_token_expires_at"), double(now + accessTokenLifetimeSeconds)},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("refresh_token_expires_at"), double(now + refreshTokenLifetimeSeconds)},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

ScriptedHttpServer::Response AuthBackendStandIn::handle(const ScriptedHttpServer::Request& request) {
    Recorded recorded;
    recorded.method = request.method;
    const QUrl target(QString::fromLatin1(request.target));
    // "/api/auth/refresh?x=1" is recorded as "api/auth/refresh"; the query is dropped.
    recorded.path = target.path().mid(1);
    recorded.headers = request.headers;
    recorded.body = request.body;
    // A body that is not a JSON object is recorded as an empty object.
    recorded.json = QJsonDocument::fromJson(request.body).object();
    m_requests.append(recorded);

    // This page is answered before the scripts are checked, so scripting "auth/authorize" has no
    // effect.
    if (request.method == "GET" && recorded.path == QLatin1String("auth/authorize")) {
        // Apple's page, its form post to the backend and the backend's redirect, in one hop.
        ScriptedHttpServer::Response response = ScriptedHttpServer::Response::text(302, "");
        // Each visit mints a fresh ticket for a new Apple user and redirects straight to the
        // application's callback scheme.
        response.headers.append({"Location", "quorvi://apple-auth?ticket=" + QUrl::toPercentEncoding(mintTicket())});
        return response;
    }

    // operator[] leaves an empty list behind for paths that have no script.
    QList<Reply>& scripted = m_scripts[recorded.path];
    if (!scripted.isEmpty()) {
        const Reply reply = scripted.takeFirst();
        ScriptedHttpServer::Response response = ScriptedHttpServer::Response::json(reply.status, reply.body);
        // The whole body is sent as one chunk after delayMs; hang is passed on to the server
        // unchanged.
        response.chunks = {{reply.delayMs, reply.body}};
        response.hang = reply.hang;
        return response;
    }
    return defaultReply(recorded);
}

ScriptedHttpServer::Response AuthBackendStandIn::defaultReply(const Recorded& recorded) {
    using Response = ScriptedHttpServer::Response;
    // Any method other than POST gets 405, even on paths that would otherwise be 404.
    if (recorded.method != "POST")
        return Response::json(405, detail(QStringLiteral("Method Not Allowed")));
    const QJsonObject& json = recorded.json;
    if (recorded.path == QLatin1String("api/auth/google/login")) {
        const QString idToken = json.value(QStringLiteral("id_token")).toString();
        if (idToken.isEmpty())
            return Response::json(401, detail(QStringLiteral("缺少 id_token")));
        const QJsonObject claims = jwtClaims(idToken);
        const QString sub = claims.value(QStringLiteral("sub")).toString(QStringLiteral("unknown"));
        QJsonObject user{{QStringLiteral("userid"), QStringLiteral("google-") + sub},
                         {QStringLiteral("google_sub"), sub}};
        // Optional profile fields are copied into the user only when the request carries them.
        for (const char* key : {"nickname", "email", "picture_url", "locale"}) {
            if (json.contains(QLatin1String(key)))
                user.insert(QLatin1String(key), json.value(QLatin1String(key)));
        }
        return Response::json(200, sessionBody(user));
    }
    if (recorded.path == QLatin1String("api/auth/apple/web-complete")) {
        const QString ticket = json.value(QStringLiteral("ticket")).toString();
        if (!m_tickets.contains(ticket))
            return Response::json(401, detail(QStringLiteral("ticket 无效或已使用")));
        // take removes the ticket, so a second completion with it gets 401.
        const QString userid = m_tickets.take(ticket);
        return Response::json(
            200, sessionBody(QJsonObject{{QStringLiteral("userid"), userid}, {QStringLiteral("apple_sub"), userid}}));
    }
    if (recorded.path == QLatin1String("api/auth/refresh")) {
        const QString token = json.value(QStringLiteral("refresh_token")).toString();
        if (!m_refreshTokens.contains(token))
            return Response::json(401, detail(QStringLiteral("refresh token 无效")));
        // Refresh rotates the token: the old one is removed and the new session registers its own.
        return Response::json(200, sessionBody(m_refreshTokens.take(token)));
    }
    if (recorded.path == QLatin1String("api/auth/logout")) {
        // Removing an unknown token does nothing, so logout always answers 200.
        m_refreshTokens.remove(json.value(QStringLiteral("refresh_token")).toString());
        return Response::json(200, QByteArrayLiteral("{\"ok\":true}"));
    }
    return Response::json(404, detail(QStringLiteral("Not Found")));
}
