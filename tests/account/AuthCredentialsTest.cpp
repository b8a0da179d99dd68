// The auth configuration file: what it must hold, what it may hold, and that a broken one is
// an error for the caller, never the end of the process.
#include "account/AuthCredentials.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Values go in raw, so callers pass a typed element such as <string> or <integer>. Keys and values
// are not escaped.
QByteArray plist(const QList<std::pair<QString, QString>>& entries) {
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries)
        body += "<key>" + key.toUtf8() + "</key>" + value.toUtf8() + "\n";
    return body + "</dict>\n</plist>\n";
}

// The text is not escaped, so it must not contain markup characters.
QString str(const QString& text) {
    return QStringLiteral("<string>") + text + QStringLiteral("</string>");
}

// The smallest set that parses. The trailing space in CLIENT_ID lets a later test check that
// values are kept as written.
QList<std::pair<QString, QString>> validEntries() {
    return {{"BUNDLE_ID", str("com.zumvel.desktop")},
            {"CLIENT_ID", str("client.apps.googleusercontent.com ")},
            {"SERVER_CLIENT_ID", str("server.apps.googleusercontent.com")},
            {"REVERSED_CLIENT_ID", str("com.googleusercontent.apps.client")},
            {"AUTH_BASE_URL", str("https://auth.example.com/")},
            {"APPLE_SERVICE_ID", str("com.zumvel.web")},
            {"APPLE_WEB_REDIRECT_URI", str("https://auth.example.com/api/auth/apple/web-callback")}};
}

// Returns the valid entries with key removed, then re-added with value unless value is nullopt; a
// replaced entry moves to the end.
QList<std::pair<QString, QString>> with(const QString& key, const std::optional<QString>& value) {
    QList<std::pair<QString, QString>> entries = validEntries();
    entries.removeIf([&key](const auto& entry) { return entry.first == key; });
    if (value)
        entries.append({key, *value});
    return entries;
}

// kMissing covers an absent, wrongly typed or unparseable file; kBadBase covers only an unusable
// AUTH_BASE_URL.
const QString kMissing = QStringLiteral("缺少 credentials.plist 或内容无效。");
const QString kBadBase = QStringLiteral("credentials.plist 中的 AUTH_BASE_URL 无效。");

struct ConfigCase {
    const char* name;
    QByteArray data;
    QString error;    // empty: loads
    QString baseURL;  // when it loads
};

TEST(AuthCredentialsTest, ConfigurationTable) {
    // AUTH_BASE_URL is trimmed of surrounding whitespace, and http is accepted only for loopback.
    // An empty value, plain text or an inner space gives kBadBase. Optional keys are checked too,
    // but their failures report kMissing: a non-loopback http token endpoint and a numeric secret
    // both do.
    const QList<ConfigCase> cases = {
        {"valid", plist(validEntries()), {}, "https://auth.example.com/"},
        {"missing REVERSED_CLIENT_ID", plist(with("REVERSED_CLIENT_ID", std::nullopt)), kMissing, {}},
        {"numeric CLIENT_ID", plist(with("CLIENT_ID", "<integer>42</integer>")), kMissing, {}},
        {"spaced AUTH_BASE_URL",
         plist(with("AUTH_BASE_URL", str("  https://auth.example.com/v1 \n"))),
         {},
         "https://auth.example.com/v1"},
        {"http to another host", plist(with("AUTH_BASE_URL", str("http://auth.example.com/"))), kBadBase, {}},
        {"http to loopback", plist(with("AUTH_BASE_URL", str("http://127.0.0.1:8000"))), {}, "http://127.0.0.1:8000"},
        {"empty AUTH_BASE_URL", plist(with("AUTH_BASE_URL", str(""))), kBadBase, {}},
        {"not an address", plist(with("AUTH_BASE_URL", str("not an address"))), kBadBase, {}},
        {"inner space", plist(with("AUTH_BASE_URL", str("https://auth example.com/"))), kBadBase, {}},
        {"empty file", QByteArray(), kMissing, {}},
        {"not a property list", QByteArray("{\"CLIENT_ID\": \"x\"}"), kMissing, {}},
        {"endpoint to another host over http",
         plist(with("GOOGLE_TOKEN_URL", str("http://tokens.example.com/token"))),
         kMissing,
         {}},
        {"numeric client secret", plist(with("GOOGLE_CLIENT_SECRET", "<real>1.5</real>")), kMissing, {}},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        // parse reports a broken file as an Expected error value, so the test keeps running.
        const Expected<AuthCredentials, QString> loaded = AuthCredentials::parse(c.data);
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(loaded.hasValue());
            EXPECT_EQ(loaded.error(), c.error);
            continue;
        }
        ASSERT_TRUE(loaded.hasValue()) << qPrintable(loaded.error());
        // The expected base is the trimmed text, for example "  …/v1 \n" loads as "…/v1".
        EXPECT_EQ(loaded.value().authBaseURL().value().toString(), c.baseURL);
    }
}

TEST(AuthCredentialsTest, KeepsValuesAsStoredAndReadsTheOptionalKeys) {
    auto entries = validEntries();
    entries.append({"GOOGLE_CLIENT_SECRET", str("GOCSPX-secret")});
    entries.append({"GOOGLE_AUTH_URL", str("http://127.0.0.1:9/o/oauth2/auth")});
    entries.append({"APPLE_AUTH_URL", str("https://apple.example.com/auth/authorize")});
    const auto loaded = AuthCredentials::parse(plist(entries));
    ASSERT_TRUE(loaded.hasValue());
    const AuthCredentials& c = loaded.value();
    // Values are kept exactly as stored; the missing GOOGLE_TOKEN_URL falls back to Google's token
    // endpoint.
    EXPECT_EQ(c.clientID, "client.apps.googleusercontent.com ");  // the trailing space stays
    EXPECT_EQ(c.googleClientSecret, std::optional<QString>("GOCSPX-secret"));
    EXPECT_EQ(c.googleAuthURL, QUrl("http://127.0.0.1:9/o/oauth2/auth"));
    EXPECT_EQ(c.googleTokenURL, QUrl("https://oauth2.googleapis.com/token"));
    EXPECT_EQ(c.appleAuthURL, QUrl("https://apple.example.com/auth/authorize"));

    const auto defaults = AuthCredentials::parse(plist(validEntries()));
    ASSERT_TRUE(defaults.hasValue());
    EXPECT_EQ(defaults.value().googleClientSecret, std::nullopt);
    // Without the optional keys, no secret is read and the Apple address defaults to Apple's
    // authorization endpoint.
    EXPECT_EQ(defaults.value().appleAuthURL, QUrl("https://appleid.apple.com/auth/authorize"));
}

TEST(AuthCredentialsTest, TheCompiledInFileLoadsAndTheEnvironmentReplacesIt) {
    // The file compiled into the resources must itself load.
    const auto builtIn = AuthCredentials::loadFile(AuthCredentials::resourcePath);
    ASSERT_TRUE(builtIn.hasValue()) << qPrintable(builtIn.error());

    QTemporaryDir dir;
    const QString path = dir.filePath("credentials.plist");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plist(with("AUTH_BASE_URL", str("https://deployed.example.com/"))));
    file.close();
    // The environment variable makes loadStandard read another file. When it names a missing file
    // the result is kMissing, with no fallback to the built-in copy.
    qputenv("ZUMVEL_AUTH_CREDENTIALS", path.toUtf8());
    const auto replaced = AuthCredentials::loadStandard();
    qputenv("ZUMVEL_AUTH_CREDENTIALS", dir.filePath("missing.plist").toUtf8());
    const auto missing = AuthCredentials::loadStandard();
    // Unset before any assertion, so a failing check cannot leave the variable set for later
    // tests.
    qunsetenv("ZUMVEL_AUTH_CREDENTIALS");
    ASSERT_TRUE(replaced.hasValue());
    EXPECT_EQ(replaced.value().authBaseURLString, "https://deployed.example.com/");
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error(), kMissing);
}

}  // namespace
