// The restore at launch, the backend protocol's statuses and bodies, and the activation order,
// over the real stores with the auth backend stood in on loopback.
#include "AccountFixture.h"
#include "RawDatabase.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>

#include <chrono>
#include <thread>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

class AuthRestoreTest : public AccountFixture {};

// One row of the restore table: what is stored beforehand, how the backend answers and what must
// hold afterwards.
struct RestoreCase {
    const char* name;
    std::optional<double> accessExpiresIn;  // none: no snapshot at all
    bool accessToken = true;
    std::optional<QString> refreshToken;  // "valid": one the stand-in issued
    std::optional<AuthBackendStandIn::Reply> reply;
    // Points the base URL at a local port nothing listens on.
    bool portClosed = false;
    bool signedIn = false;
    int refreshRequests = 0;
    std::optional<QString> error{};  // the exact text, or "*" for any non-empty text
    bool itemsRemoved = false;
    std::optional<QString> refreshTokenAfter{};  // "sent": the token sent stays stored
};

// Access expires one hour from now and, when included, refresh expires one day from now, both as
// seconds since the epoch.
QByteArray sessionJson(const QString& userid, bool withRefresh, int status = 200) {
    Q_UNUSED(status);
    QJsonObject body{{"user", QJsonObject{{"userid", userid}, {"email", "u@example.com"}}},
                     {"access_token", "new-access"},
                     {"access_token_expires_at", double(QDateTime::currentSecsSinceEpoch() + 3600)}};
    if (withRefresh) {
        body.insert("refresh_token", "new-refresh");
        body.insert("refresh_token_expires_at", double(QDateTime::currentSecsSinceEpoch() + 86400));
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

TEST_F(AuthRestoreTest, RestoreCaseTable) {
    using Reply = AuthBackendStandIn::Reply;
    const QString sent = QStringLiteral("sent-refresh-token");
    // The rows pin a 60-second margin: 61 seconds left signs in from the stored token with no
    // request, while 60 seconds left refreshes. A snapshot without an access token refreshes even
    // with an hour left. Expired access with no refresh token signs out quietly and removes the
    // items. A 401 or 400 detail string becomes the error verbatim, even when empty. An HTML body
    // or a list detail falls back to the status text, and 201 counts as success.
    const QList<RestoreCase> cases = {
        {"nothing stored", std::nullopt, false, std::nullopt, std::nullopt, false, false, 0, std::nullopt, false},
        {"61 s left", 61, true, sent, std::nullopt, false, true, 0, std::nullopt, false, sent},
        {"60 s left", 60, true, sent, Reply::json(200, sessionJson(kUser, true)), false, true, 1, std::nullopt, false,
         "new-refresh"},
        {"snapshot without access token", 3600, false, sent, Reply::json(200, sessionJson(kUser, true)), false, true, 1,
         std::nullopt, false, "new-refresh"},
        {"no refresh token", -10, true, std::nullopt, std::nullopt, false, false, 0, std::nullopt, true},
        {"backend port closed", -10, true, sent, std::nullopt, true, false, 0, "*", true},
        {"reply without refresh_token", -10, true, sent, Reply::json(200, sessionJson(kUser, false)), false, true, 1,
         std::nullopt, false, sent},
        {"401 detail", -10, true, sent, Reply::json(401, R"({"detail":"x"})"), false, false, 1, "x", true},
        {"400 empty detail", -10, true, sent, Reply::json(400, R"({"detail":""})"), false, false, 1, "", true},
        {"500 HTML", -10, true, sent, Reply::json(500, "<html><body>oops</body></html>"), false, false, 1,
         "认证请求失败（500）", true},
        {"422 list detail", -10, true, sent, Reply::json(422, R"({"detail":[{"loc":["body"],"msg":"bad"}]})"), false,
         false, 1, "认证请求失败（422）", true},
        {"201 valid", -10, true, sent, Reply::json(201, sessionJson(kUser, true)), false, true, 1, std::nullopt, false,
         "new-refresh"},
        {"200 without access_token", -10, true, sent,
         Reply::json(200, R"({"user":{"userid":"user-1"},"access_token_expires_at":1})"), false, false, 1,
         "无法解析认证服务的数据：缺少字段 \"access_token\"。", true},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's snapshot and both secrets, so each row starts from only what
        // it stores.
        authStore.reset();
        settings->remove(AuthStore::snapshotKey);
        authMemorySecrets.remove(AuthStore::accessTokenKey);
        authMemorySecrets.remove(AuthStore::refreshTokenKey);
        // Requests are counted from here, so the check covers only this case.
        const qsizetype before = backend.requests().size();
        if (c.accessExpiresIn)
            storeSession(kUser, *c.accessExpiresIn, c.accessToken, c.refreshToken);
        if (c.reply)
            backend.script("api/auth/refresh", *c.reply);
        if (c.portClosed) {
            // A port nothing listens on.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
            baseUrlOverride = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
        }
        auth().bootstrapIfNeeded();
        ASSERT_TRUE(waitSettled());
        // Cleared so the following cases reach the backend again.
        baseUrlOverride.clear();

        EXPECT_EQ(auth().phase().kind(),
                  c.signedIn ? AuthStore::Phase::Kind::signedIn : AuthStore::Phase::Kind::signedOut);
        EXPECT_EQ(backend.requests().size() - before, c.refreshRequests);
        if (!c.error) {
            EXPECT_EQ(auth().errorMessage(), std::nullopt);
        } else if (*c.error == "*") {
            ASSERT_TRUE(auth().errorMessage().has_value());
            EXPECT_FALSE(auth().errorMessage()->isEmpty());
        } else {
            EXPECT_EQ(auth().errorMessage(), c.error);
        }
        if (c.itemsRemoved) {
            EXPECT_FALSE(snapshotStored());
            EXPECT_EQ(storedSecret(AuthStore::accessTokenKey), std::nullopt);
            EXPECT_EQ(storedSecret(AuthStore::refreshTokenKey), std::nullopt);
        }
        if (c.refreshTokenAfter) {
            EXPECT_EQ(storedSecret(AuthStore::refreshTokenKey), c.refreshTokenAfter);
        }
        if (c.signedIn) {
            EXPECT_EQ(auth().phase().user()->userid, kUser);
            EXPECT_EQ(config->currentUserID(), std::optional<QString>(kUser));
        }
        // With nothing stored, the restore ends without loading the configuration at all.
        if (!c.accessExpiresIn) {
            EXPECT_EQ(credentialLoads, 0);
        }
    }
}

TEST_F(AuthRestoreTest, TheConnectionRefusedTextIsThePlatformsDescription) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // No trailing slash here; closing the probe frees the port, so the connection is refused.
    baseUrlOverride = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    storeSession(kUser, -1, true, QStringLiteral("r"));
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    // The error is the network layer's description, passed through unchanged.
    EXPECT_EQ(auth().errorMessage(), std::optional<QString>(QStringLiteral("Connection refused")));
}

TEST_F(AuthRestoreTest, AHungRefreshEndsAtTheTransferTimeout) {
    // The backend never answers, so only the 300 ms transfer timeout ends the refresh; the wait
    // allows up to 10 seconds.
    transferTimeoutMs = 300;
    storeSession(kUser, -1, true, QStringLiteral("r"));
    AuthBackendStandIn::Reply hang;
    hang.hang = true;
    backend.script("api/auth/refresh", hang);
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled(10000));
    EXPECT_EQ(auth().phase(), AuthStore::Phase::signedOut());
    ASSERT_TRUE(auth().errorMessage().has_value());
    EXPECT_FALSE(auth().errorMessage()->isEmpty());
    EXPECT_FALSE(snapshotStored());
}

TEST_F(AuthRestoreTest, RequestsCarryOnlyJsonContentTypeToTheSamePathWithOrWithoutSlash) {
    // One run with the base URL as given and one with its last character, the trailing slash,
    // chopped off; both must reach the same path.
    for (const QString& base : {backend.baseUrl(), backend.baseUrl().chopped(1)}) {
        SCOPED_TRACE(qPrintable(base));
        authStore.reset();
        baseUrlOverride = base;
        const auto issued = backend.issueSession(kUser);
        storeSession(kUser, -1, true, issued.refreshToken);
        auth().bootstrapIfNeeded();
        ASSERT_TRUE(waitSettled());
        EXPECT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    }
    const auto requests = backend.requests("api/auth/refresh");
    ASSERT_EQ(requests.size(), 2);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        EXPECT_FALSE(request.headers.contains("authorization"));
        EXPECT_FALSE(request.headers.contains("cookie"));
        // The body holds the refresh token and nothing else.
        EXPECT_EQ(request.json.keys(), QStringList{"refresh_token"});
    }
    // requestURL drops slashes at the ends of the endpoint and joins it to the base path with
    // exactly one slash.
    EXPECT_EQ(AuthStore::requestURL(QUrl("https://a.example/base/"), "/api/auth/logout/"),
              QUrl("https://a.example/base/api/auth/logout"));
    EXPECT_EQ(AuthStore::requestURL(QUrl("https://a.example/base"), "api/auth/logout"),
              QUrl("https://a.example/base/api/auth/logout"));
}

TEST_F(AuthRestoreTest, BodiesLeaveAbsentOptionalsOut) {
    // Absent optionals are left out of the body, so an empty logout request encodes as {}.
    EXPECT_EQ(QJsonDocument(LogoutRequest{}.toJson()).toJson(QJsonDocument::Compact), "{}");
    EXPECT_EQ(LogoutRequest({"u", std::nullopt}).toJson().keys(), QStringList{"userid"});
    GoogleLoginRequest google{"tok", std::nullopt, QStringLiteral("e@x"), std::nullopt, QStringLiteral("zh_CN")};
    // QJsonObject keeps keys sorted, hence this order; the two nullopt fields are absent.
    EXPECT_EQ(google.toJson().keys(), (QStringList{"email", "id_token", "locale"}));
    // Missing refresh fields decode to nullopt, and a fractional expiry is kept as is.
    const auto decoded = AuthSessionResponse::fromJson(
        QJsonDocument::fromJson(R"({"user":{"userid":"a"},"access_token":"t","access_token_expires_at":1.5})")
            .object());
    ASSERT_TRUE(decoded.hasValue());
    EXPECT_EQ(decoded.value().refreshToken, std::nullopt);
    EXPECT_EQ(decoded.value().refreshTokenExpiresAt, std::nullopt);
    EXPECT_EQ(decoded.value().accessTokenExpiresAt, 1.5);
}

TEST_F(AuthRestoreTest, ABrokenConfigurationSignsOutWithItsTextAndClearsNothing) {
    // A configuration error signs out with that text. Nothing is removed and no request is made.
    credentialsFailure = QStringLiteral("credentials.plist 中的 AUTH_BASE_URL 无效。");
    storeSession(kUser, -1, true, QStringLiteral("kept-refresh"));
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(auth().phase(), AuthStore::Phase::signedOut());
    EXPECT_EQ(auth().errorMessage(), credentialsFailure);
    EXPECT_TRUE(snapshotStored());
    EXPECT_EQ(storedSecret(AuthStore::refreshTokenKey), std::optional<QString>("kept-refresh"));
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(AuthRestoreTest, AnUnansweringSecretStoreSignsOutWithItsTextAndRemovesNothing) {
    storeSession(kUser, 3600, true, QStringLiteral("kept-refresh"));
    // The store is made available again only after the wait, so the checks below can read what it
    // still holds.
    authMemorySecrets.setAvailable(false);
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    authMemorySecrets.setAvailable(true);
    EXPECT_EQ(auth().phase(), AuthStore::Phase::signedOut());
    ASSERT_TRUE(auth().errorMessage().has_value());
    EXPECT_FALSE(auth().errorMessage()->isEmpty());
    EXPECT_TRUE(snapshotStored());
    EXPECT_EQ(storedSecret(AuthStore::accessTokenKey), std::optional<QString>("stored-access-token"));
    EXPECT_EQ(authMemorySecrets.removals(), 0);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(AuthRestoreTest, BootstrapTwiceRestoresOnce) {
    // issueSession gives a refresh token the backend accepts; three bootstraps must still produce
    // one refresh request.
    const auto issued = backend.issueSession(kUser);
    storeSession(kUser, -1, true, issued.refreshToken);
    auth().bootstrapIfNeeded();
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    auth().bootstrapIfNeeded();
    spin(100);
    EXPECT_EQ(backend.requests("api/auth/refresh").size(), 1);
    EXPECT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
}

TEST_F(AuthRestoreTest, ObserversOfSignedInFindEveryStoreSwitched) {
    // Start from nobody, with a draft in the composer that the reload must drop.
    store->switchUser(std::nullopt);
    config->setCurrentUser(std::nullopt);
    state->setQuestionInput(QStringLiteral("draft of nobody"));
    storeSession(QStringLiteral("user-2"), 3600, true, std::nullopt);

    bool checked = false;
    // The checks run inside the signedIn notification, so every store must already be switched
    // when the phase is announced.
    QObject::connect(&auth(), &AuthStore::phaseChanged, [&](const AuthStore::Phase& phase) {
        if (phase.kind() != AuthStore::Phase::Kind::signedIn)
            return;
        checked = true;
        EXPECT_EQ(store->status().state, ChatSessionStore::OpenStatus::State::open);
        EXPECT_EQ(config->currentUserID(), std::optional<QString>("user-2"));
        EXPECT_TRUE(state->questionInput().isEmpty());
    });
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    EXPECT_TRUE(checked);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("data/users/user-2/chat_sessions.sqlite3")));
    EXPECT_EQ(credentialLoads, 0);  // a usable token never reads the configuration
}

// The user's chat database is held by another program (a copy of the application still ending, a
// backup tool) for a few seconds just as the sign-in opens it: the window goes on meanwhile, and the
// sign-in ends with the history open once the file is free.
TEST_F(AuthRestoreTest, ASignInWhileAnotherProgramHoldsTheDatabaseLeavesTheWindowFree) {
    store->switchUser(std::nullopt);
    config->setCurrentUser(std::nullopt);
    const QString path = dir.filePath(QStringLiteral("data/users/user-2/chat_sessions.sqlite3"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        // This scope closes the writer before the holder opens the file.
        RawDatabase written(path);
        ChatSessionStore::prepareSchema(written.get());
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.text = QStringLiteral("an earlier question");
        const QDateTime at = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(ChatSessionStore::saveSession(written.get(), QUuid::createUuid(), QStringLiteral("earlier"), at, at,
                                                  {message}));
    }
    storeSession(QStringLiteral("user-2"), 3600, true, std::nullopt);
    RawDatabase holder(path);
    // The exclusive transaction locks the file until the thread below rolls it back.
    holder.exec("BEGIN EXCLUSIVE;");
    // Twice the longest hold the check allows a busy machine.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * TestSupport::heldLoopMs + 500));
        sqlite3_exec(holder.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    });
    // Measures the longest gap between event loop turns while the sign-in runs.
    TestSupport::EventLoopTurns turns;
    auth().bootstrapIfNeeded();
    const bool settled = waitSettled();
    turns.stop();
    release.join();
    ASSERT_TRUE(settled);
    EXPECT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    // The window was never held longer than the allowed limit, even while the file was locked.
    EXPECT_LT(turns.longestWait(), TestSupport::heldLoopMs) << "the sign-in held the window while the file was busy";
    EXPECT_EQ(store->status().state, ChatSessionStore::OpenStatus::State::open);
    // History loads once the file is free, containing the one saved session.
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().size() == 1; }));
}

TEST_F(AuthRestoreTest, AReplyWithoutARefreshTokenKeepsTheStoredOne) {
    ASSERT_TRUE(authMemorySecrets.write(AuthStore::refreshTokenKey, "older-refresh"));
    AuthSessionResponse response;
    response.user.userid = kUser;
    response.accessToken = "fresh-access";
    response.accessTokenExpiresAt = 2e9;
    // A response without a refresh token keeps the one already stored.
    auth().saveSession(response, std::nullopt);
    EXPECT_EQ(storedSecret(AuthStore::refreshTokenKey), std::optional<QString>("older-refresh"));
    EXPECT_EQ(storedSecret(AuthStore::accessTokenKey), std::optional<QString>("fresh-access"));
    const auto snapshot = auth().loadSessionSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->user, response.user);
    EXPECT_EQ(snapshot->refreshTokenExpiresAt, std::nullopt);
    // The access token goes only to the secret store, never into the snapshot kept in settings.
    EXPECT_FALSE(settings->value(AuthStore::snapshotKey).toByteArray().contains("fresh-access"));
}

TEST_F(AuthRestoreTest, BusyIsClaimedOnceAndReleasedToTheDefaultText) {
    QSignalSpy busy(&auth(), &AuthStore::isBusyChanged);
    // The first claim succeeds and the second is refused without replacing the text; only claim
    // and release emit, so there are two signals.
    ASSERT_TRUE(auth().beginBusy(AuthStore::googleButtonBusyMessage));
    EXPECT_FALSE(auth().beginBusy(QStringLiteral("other")));
    EXPECT_EQ(auth().busyMessage(), AuthStore::googleButtonBusyMessage);
    auth().endBusy();
    EXPECT_FALSE(auth().isBusy());
    EXPECT_EQ(auth().busyMessage(), QStringLiteral("正在连接认证服务…"));
    EXPECT_EQ(busy.size(), 2);
}

TEST_F(AuthRestoreTest, ASessionForAUserIDNoStoreCanHoldIsRefused) {
    // An empty userid, "..", a slash or a newline cannot name a per-user store, so such a reply is
    // refused as an invalid response.
    for (const QString& userid : {QString(), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\nb")}) {
        SCOPED_TRACE(qPrintable(userid));
        AuthStore::HttpReply reply{200, sessionJson(userid, true)};
        const auto decoded = AuthStore::decodeSessionResponse(reply);
        ASSERT_FALSE(decoded.hasValue());
        EXPECT_EQ(AuthStore::authErrorMessage(decoded.error()), QStringLiteral("认证服务返回了无效响应。"));
    }
    // A reply with no status also fails to decode.
    EXPECT_FALSE(AuthStore::decodeSessionResponse(AuthStore::HttpReply{std::nullopt, {}}).hasValue());
}

}  // namespace
