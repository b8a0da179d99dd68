#include "GoogleAuthStandIn.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace {

QByteArray base64Url(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Form values as sent: "+" is a space, percent escapes decode.
QString formValue(const QUrlQuery& form, const QString& key) {
    QString value = form.queryItemValue(key, QUrl::FullyEncoded);
    value.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(value.toLatin1());
}

}  // namespace

GoogleAuthStandIn::GoogleAuthStandIn(const QString& clientID, const std::optional<QString>& clientSecret,
                                     QObject* parent)
    : QObject(parent), m_clientID(clientID), m_clientSecret(clientSecret) {
    m_server.setHandler([this](const ScriptedHttpServer::Request& request) { return handle(request); });
}

bool GoogleAuthStandIn::listen(quint16 port) {
    return m_server.listen(port);
}

QUrl GoogleAuthStandIn::authorizationEndpoint() const {
    return QUrl(m_server.baseUrl() + QStringLiteral("/o/oauth2/auth"));
}

QUrl GoogleAuthStandIn::tokenEndpoint() const {
    return QUrl(m_server.baseUrl() + QStringLiteral("/token"));
}

QByteArray GoogleAuthStandIn::unsignedIDToken(const QJsonObject& claims) {
    const QByteArray header = QJsonDocument(QJsonObject{{QStringLiteral("alg"), QStringLiteral("none")},
                                                        {QStringLiteral("typ"), QStringLiteral("JWT")}})
                                  .toJson(QJsonDocument::Compact);
    return base64Url(header) + '.' + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.';
}

ScriptedHttpServer::Response GoogleAuthStandIn::refuse(int status, const QString& reason) {
    m_refusals.append(reason);
    return ScriptedHttpServer::Response::json(
        status, QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_request")},
                                          {QStringLiteral("error_description"), reason}})
                    .toJson(QJsonDocument::Compact));
}

ScriptedHttpServer::Response GoogleAuthStandIn::handle(const ScriptedHttpServer::Request& request) {
    const QUrl target(QString::fromLatin1(request.target));
    if (request.method == "GET" && target.path() == QLatin1String("/o/oauth2/auth"))
        return authorize(target);
    if (request.method == "POST" && target.path() == QLatin1String("/token"))
        return token(request.body);
    return refuse(404,
                  QStringLiteral("unknown endpoint %1 %2").arg(QString::fromLatin1(request.method), target.path()));
}

ScriptedHttpServer::Response GoogleAuthStandIn::authorize(const QUrl& target) {
    ++m_authorizeRequests;
    const QUrlQuery query(target);
    auto value = [&query](const char* key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    if (value("client_id") != m_clientID)
        return refuse(400, QStringLiteral("client_id mismatch"));
    if (value("response_type") != QLatin1String("code"))
        return refuse(400, QStringLiteral("response_type is not code"));
    const QUrl redirect(value("redirect_uri"));
    if (redirect.scheme() != QLatin1String("http") || redirect.host() != QLatin1String("127.0.0.1") ||
        redirect.port() <= 0)
        return refuse(400, QStringLiteral("redirect_uri is not http://127.0.0.1:<port>/"));
    if (value("code_challenge_method") != QLatin1String("S256") || value("code_challenge").size() < 43)
        return refuse(400, QStringLiteral("no S256 code challenge"));
    if (!value("scope").split(u' ').contains(QStringLiteral("openid")))
        return refuse(400, QStringLiteral("scope without openid"));
    const QString state = value("state");
    if (state.isEmpty())
        return refuse(400, QStringLiteral("no state"));

    QUrlQuery back;
    if (m_deny) {
        back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    } else {
        const QString code = QStringLiteral("4/") + QUuid::createUuid().toString(QUuid::Id128);
        m_codes.insert(code, Grant{m_clientID, redirect.toString(), value("code_challenge")});
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
    }
    back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    QUrl location = redirect;
    location.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
    ScriptedHttpServer::Response response = ScriptedHttpServer::Response::text(302, "");
    response.headers.append({"Location", location.toEncoded()});
    return response;
}

ScriptedHttpServer::Response GoogleAuthStandIn::token(const QByteArray& body) {
    ++m_tokenRequests;
    const QUrlQuery form(QString::fromLatin1(body));
    if (formValue(form, QStringLiteral("grant_type")) != QLatin1String("authorization_code"))
        return refuse(400, QStringLiteral("grant_type is not authorization_code"));
    const QString code = formValue(form, QStringLiteral("code"));
    if (!m_codes.contains(code))
        return refuse(400, QStringLiteral("unknown or used code"));
    const Grant grant = m_codes.take(code);
    if (formValue(form, QStringLiteral("client_id")) != grant.clientID)
        return refuse(400, QStringLiteral("client_id differs from the authorization"));
    if (formValue(form, QStringLiteral("redirect_uri")) != grant.redirectURI)
        return refuse(400, QStringLiteral("redirect_uri differs from the authorization"));
    if (m_clientSecret && formValue(form, QStringLiteral("client_secret")) != *m_clientSecret)
        return refuse(401, QStringLiteral("client_secret mismatch"));
    const QByteArray verifier = formValue(form, QStringLiteral("code_verifier")).toLatin1();
    if (base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)) != grant.challenge.toLatin1())
        return refuse(400, QStringLiteral("code_verifier does not match the challenge"));

    ++m_acceptedTokenRequests;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims{{QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
                       {QStringLiteral("aud"), m_clientID},
                       {QStringLiteral("sub"), m_claims.sub},
                       {QStringLiteral("iat"), now},
                       {QStringLiteral("exp"), now + 3600}};
    if (m_claims.name)
        claims.insert(QStringLiteral("name"), *m_claims.name);
    if (m_claims.email)
        claims.insert(QStringLiteral("email"), *m_claims.email);
    if (m_claims.picture)
        claims.insert(QStringLiteral("picture"), *m_claims.picture);
    QJsonObject reply{{QStringLiteral("access_token"), QStringLiteral("ya29.stand-in")},
                      {QStringLiteral("expires_in"), 3599},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("scope"), QStringLiteral("openid email profile")}};
    if (!m_omitIDToken)
        reply.insert(QStringLiteral("id_token"), QString::fromLatin1(unsignedIDToken(claims)));
    return ScriptedHttpServer::Response::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
}
