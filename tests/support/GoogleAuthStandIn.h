#pragma once

#include "ScriptedHttpServer.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// A stand-in for Google's authorization and token endpoints on loopback.
//
// "GET /o/oauth2/auth" checks the client id, a redirect to http://127.0.0.1:<port>/, the
// "code" response type and an S256 code challenge, then answers 302 to the redirect with a
// fresh code and the request's state (or, when told to deny, with "error=access_denied").
// "POST /token" accepts each code once, for the same client, redirect and secret, when
// SHA-256 of the code_verifier matches the challenge, and returns an unsigned id_token with
// the configured claims. Every refusal is recorded with its reason.
class GoogleAuthStandIn : public QObject {
    Q_OBJECT

public:
    struct Claims {
        QString sub = QStringLiteral("108000000000000000001");
        std::optional<QString> name = QStringLiteral("Test User");
        std::optional<QString> email = QStringLiteral("test.user@example.com");
        std::optional<QString> picture = QStringLiteral("https://images.example.com/a/photo.png");
    };

    explicit GoogleAuthStandIn(const QString& clientID, const std::optional<QString>& clientSecret = std::nullopt,
                               QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    QUrl authorizationEndpoint() const;
    QUrl tokenEndpoint() const;

    void setClaims(const Claims& claims) { m_claims = claims; }
    void setDeny(bool deny) { m_deny = deny; }
    // Leaves the id_token out of the token reply.
    void setOmitIDToken(bool omit) { m_omitIDToken = omit; }

    int authorizeRequests() const { return m_authorizeRequests; }
    int tokenRequests() const { return m_tokenRequests; }
    int acceptedTokenRequests() const { return m_acceptedTokenRequests; }
    const QStringList& refusals() const { return m_refusals; }

    static QByteArray unsignedIDToken(const QJsonObject& claims);

private:
    struct Grant {
        QString clientID;
        QString redirectURI;
        QString challenge;
    };

    ScriptedHttpServer::Response handle(const ScriptedHttpServer::Request& request);
    ScriptedHttpServer::Response authorize(const QUrl& target);
    ScriptedHttpServer::Response token(const QByteArray& body);
    ScriptedHttpServer::Response refuse(int status, const QString& reason);

    ScriptedHttpServer m_server;
    QString m_clientID;
    std::optional<QString> m_clientSecret;
    Claims m_claims;
    bool m_deny = false;
    bool m_omitIDToken = false;
    QHash<QString, Grant> m_codes;
    int m_authorizeRequests = 0;
    int m_tokenRequests = 0;
    int m_acceptedTokenRequests = 0;
    QStringList m_refusals;
};
