#pragma once

#include "ScriptedHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// A stand-in for the auth backend on loopback. It serves the four POST paths
// ("api/auth/google/login", "api/auth/apple/web-complete", "api/auth/refresh",
// "api/auth/logout") and records every request's headers and JSON body.
//
// Replies scripted for a path are used first, one per request (status, body, delay before
// the body, or a request that is never answered). Without a script it approves at once:
// any non-empty id_token signs in (the user taken from the token's unverified claims), a
// ticket it minted is accepted once, a refresh token it issued is exchanged for a new pair
// (rotation: the old one stops working), and a logout answers {"ok": true}.
//
// It also stands for Apple's authorization page as the browser sees it: "GET /auth/authorize"
// mints a ticket and redirects to "quorvi://apple-auth?ticket=<ticket>".
class AuthBackendStandIn : public QObject {
    Q_OBJECT

public:
    struct Reply {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        bool hang = false;
        static Reply json(int status, const QByteArray& body) { return Reply{status, body, 0, false}; }
    };

    struct Recorded {
        QByteArray method;
        QString path;                          // without the leading "/"
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QJsonObject json;
    };

    // The session the default behaviour issues.
    struct Session {
        QString userid;
        QString accessToken;
        QString refreshToken;
    };

    explicit AuthBackendStandIn(QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    void close() { m_server.close(); }
    quint16 port() const { return m_server.port(); }
    // "http://127.0.0.1:<port>/"
    QString baseUrl() const;
    QString appleAuthorizeUrl() const;

    void script(const QString& path, const Reply& reply);
    // Requests to the path (all when empty), in arrival order.
    QList<Recorded> requests(const QString& path = {}) const;

    // Issues a session for the user as a sign-in would (for stored sessions of tests).
    Session issueSession(const QString& userid);
    QString mintTicket(const QString& userid = {});
    bool isRefreshTokenValid(const QString& token) const { return m_refreshTokens.contains(token); }

    int accessTokenLifetimeSeconds = 3600;
    int refreshTokenLifetimeSeconds = 30 * 24 * 3600;

private:
    ScriptedHttpServer::Response handle(const ScriptedHttpServer::Request& request);
    ScriptedHttpServer::Response defaultReply(const Recorded& recorded);
    QByteArray sessionBody(const QJsonObject& user);

    ScriptedHttpServer m_server;
    QHash<QString, QList<Reply>> m_scripts;
    QList<Recorded> m_requests;
    QHash<QString, QString> m_tickets;            // ticket -> user id
    QHash<QString, QJsonObject> m_refreshTokens;  // refresh token -> user
    int m_counter = 0;
};
