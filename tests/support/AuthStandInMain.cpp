// auth_stand_in: the auth backend and Google's sign-in endpoints on loopback, approving at
// once, for running the application and its end-to-end tests without outside services.
// Built next to the tests and never installed.
//
// Usage:
//   auth_stand_in [--backend-port N] [--google-port N] [--client-id ID] [--client-secret S]
//                 [--deny-google] [--write-credentials FILE]
//
//   --backend-port N         port of the auth backend (default: a free one)
//   --google-port N          port of Google's authorization and token endpoints (default: free)
//   --client-id ID           the Google client id the endpoints accept (default
//                            "zumvel-stand-in.apps.googleusercontent.com")
//   --client-secret S        a client secret the token endpoint requires (default: none)
//   --deny-google            the authorization page answers "access_denied"
//   --write-credentials FILE writes a credentials property list naming both stand-ins; point
//                            ZUMVEL_AUTH_CREDENTIALS at it
//
// On start it prints "backend <url>", "google-authorize <url>", "google-token <url>" and
// "apple-authorize <url>", one per line, then "ready", and serves until it is terminated.
// Any id_token signs in; the Apple page mints a ticket that is accepted once and redirects to
// quorvi://apple-auth?ticket=...; refresh tokens rotate; logout answers {"ok": true}.

#include "AuthBackendStandIn.h"
#include "GoogleAuthStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

QString plistString(const QString& text) {
    return QStringLiteral("<string>%1</string>").arg(text.toHtmlEscaped());
}

bool writeCredentials(const QString& path, const QString& clientID, const std::optional<QString>& secret,
                      const AuthBackendStandIn& backend, const GoogleAuthStandIn& google) {
    QString body = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n");
    const QList<std::pair<QString, QString>> entries = {
        {QStringLiteral("BUNDLE_ID"), QStringLiteral("com.zumvel.desktop")},
        {QStringLiteral("CLIENT_ID"), clientID},
        {QStringLiteral("SERVER_CLIENT_ID"), clientID},
        {QStringLiteral("REVERSED_CLIENT_ID"), QStringLiteral("com.googleusercontent.apps.zumvel-stand-in")},
        {QStringLiteral("AUTH_BASE_URL"), backend.baseUrl()},
        {QStringLiteral("APPLE_SERVICE_ID"), QStringLiteral("com.zumvel.stand-in.web")},
        {QStringLiteral("APPLE_WEB_REDIRECT_URI"), backend.baseUrl() + QStringLiteral("api/auth/apple/web-callback")},
        {QStringLiteral("GOOGLE_AUTH_URL"), google.authorizationEndpoint().toString()},
        {QStringLiteral("GOOGLE_TOKEN_URL"), google.tokenEndpoint().toString()},
        {QStringLiteral("APPLE_AUTH_URL"), backend.appleAuthorizeUrl()},
    };
    for (const auto& [key, value] : entries)
        body += QStringLiteral("\t<key>%1</key>\n\t%2\n").arg(key, plistString(value));
    if (secret)
        body += QStringLiteral("\t<key>GOOGLE_CLIENT_SECRET</key>\n\t%1\n").arg(plistString(*secret));
    body += QStringLiteral("</dict>\n</plist>\n");
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(body.toUtf8()) == body.toUtf8().size();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Auth backend and Google sign-in stand-ins on loopback"));
    parser.addHelpOption();
    const QCommandLineOption backendPort(QStringLiteral("backend-port"), QStringLiteral("Auth backend port."),
                                         QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption googlePort(QStringLiteral("google-port"), QStringLiteral("Google endpoints port."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption clientID(QStringLiteral("client-id"), QStringLiteral("Accepted Google client id."),
                                      QStringLiteral("id"),
                                      QStringLiteral("zumvel-stand-in.apps.googleusercontent.com"));
    const QCommandLineOption clientSecret(QStringLiteral("client-secret"), QStringLiteral("Required client secret."),
                                          QStringLiteral("secret"));
    const QCommandLineOption deny(QStringLiteral("deny-google"), QStringLiteral("Answer access_denied."));
    const QCommandLineOption credentials(QStringLiteral("write-credentials"),
                                         QStringLiteral("Write a credentials property list."), QStringLiteral("file"));
    parser.addOptions({backendPort, googlePort, clientID, clientSecret, deny, credentials});
    parser.process(app);

    const std::optional<QString> secret =
        parser.isSet(clientSecret) ? std::optional<QString>(parser.value(clientSecret)) : std::nullopt;
    AuthBackendStandIn backend;
    GoogleAuthStandIn google(parser.value(clientID), secret);
    google.setDeny(parser.isSet(deny));
    QTextStream err(stderr);
    if (!backend.listen(quint16(parser.value(backendPort).toUInt()))) {
        err << "auth_stand_in: cannot listen on the backend port\n";
        return 1;
    }
    if (!google.listen(quint16(parser.value(googlePort).toUInt()))) {
        err << "auth_stand_in: cannot listen on the Google port\n";
        return 1;
    }
    if (parser.isSet(credentials) &&
        !writeCredentials(parser.value(credentials), parser.value(clientID), secret, backend, google)) {
        err << "auth_stand_in: cannot write " << parser.value(credentials) << '\n';
        return 1;
    }
    QTextStream out(stdout);
    out << "backend " << backend.baseUrl() << '\n'
        << "google-authorize " << google.authorizationEndpoint().toString() << '\n'
        << "google-token " << google.tokenEndpoint().toString() << '\n'
        << "apple-authorize " << backend.appleAuthorizeUrl() << '\n'
        << "ready" << Qt::endl;
    return app.exec();
}
