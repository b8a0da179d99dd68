// Apple web sign-in: the authorization address, the callback's ticket, the session road through
// the test browser and the URL handler, and the callbacks that must reach no backend.
#include "AccountFixture.h"

#include <QRegularExpression>
#include <QUrlQuery>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

class AppleSignInTest : public AccountFixture {
protected:
    // Counts the completion requests the backend has recorded. Tests compare differences in this
    // count to see whether a callback reached the backend.
    int completions() { return int(backend.requests("api/auth/apple/web-complete").size()); }
    // The raw query is appended unparsed, so each case controls repeated, empty or bare items
    // exactly.
    QUrl callback(const QString& query) { return QUrl(QStringLiteral("quorvi://apple-auth?") + query); }
    // Starts an attempt whose page is only recorded, not visited.
    void startPending() {
        // With follow off, the test browser only records the address, so the attempt stays pending
        // until the test delivers its own callback.
        browser.follow = false;
        const qsizetype before = browser.opened.size();
        auth().startAppleSignIn();
        ASSERT_EQ(browser.opened.size(), before + 1);
        ASSERT_TRUE(auth().hasPendingAppleSignIn());
    }
};

TEST_F(AppleSignInTest, TheAuthorizationAddressIsFixedButForItsState) {
    AuthCredentials c = credentials();
    c.appleAuthURL = QUrl("https://appleid.example.com/auth/authorize");
    c.appleServiceID = "com.zumvel.web";
    c.appleWebRedirectURI = "https://auth.example.com/api/auth/apple/web-callback";
    // A fixed state makes the whole encoded address comparable; the expected state is this UUID in
    // upper case without braces.
    const QUuid state("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    const auto url = AuthStore::appleAuthorizationURL(c, state);
    ASSERT_TRUE(url.has_value());
    // The expected text pins the query order and the percent-encoding: slashes and colons in the
    // redirect are escaped and spaces become %20.
    EXPECT_EQ(url->toEncoded(),
              "https://appleid.example.com/auth/authorize?client_id=com.zumvel.web"
              "&redirect_uri=https%3A%2F%2Fauth.example.com%2Fapi%2Fauth%2Fapple%2Fweb-callback"
              "&response_type=code%20id_token&scope=name%20email&response_mode=form_post"
              "&state=0F8FAD5B-D9CB-469F-A165-70867728950E");

    // Two attempts differ only in the state, each a new upper-case UUID.
    startPending();
    // Each attempt is cancelled and waited out, so the second one starts from an idle store.
    auth().cancelBrowserSignIn();
    ASSERT_TRUE(waitUntil([&] { return !auth().isBusy(); }));
    startPending();
    auth().cancelBrowserSignIn();
    ASSERT_TRUE(waitUntil([&] { return !auth().isBusy(); }));
    QStringList states;
    QList<QUrl> withoutState;
    // Splits every opened address into its state value and the rest; the rest must match across
    // the two attempts.
    for (const QUrl& opened : browser.opened) {
        QUrlQuery query(opened);
        states.append(query.queryItemValue("state"));
        query.removeQueryItem("state");
        QUrl rest = opened;
        rest.setQuery(query);
        withoutState.append(rest);
    }
    ASSERT_EQ(states.size(), 2);
    // Anchored 8-4-4-4-12 upper-case hex, which rules out braces and lower case.
    const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(upperUuid.match(states[0]).hasMatch()) << qPrintable(states[0]);
    EXPECT_TRUE(upperUuid.match(states[1]).hasMatch()) << qPrintable(states[1]);
    EXPECT_NE(states[0], states[1]);
    EXPECT_EQ(withoutState[0], withoutState[1]);
}

TEST_F(AppleSignInTest, TicketsAreReadFromTheFirstTicketItem) {
    // Each query maps to its expected ticket. When the item repeats, the first one wins. An empty
    // value gives an empty ticket, while a key without '=' or no ticket key gives none. %2B
    // decodes to '+', and a literal '+' also stays '+' rather than becoming a space.
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {"ticket=first&ticket=second", QStringLiteral("first")},
        {"ticket=", QStringLiteral("")},
        {"ticket", std::nullopt},
        {"other=1", std::nullopt},
        {"a=1&ticket=x%2By+z", QStringLiteral("x+y+z")},
    };
    for (const auto& [query, ticket] : cases) {
        SCOPED_TRACE(qPrintable(query));
        EXPECT_EQ(AuthStore::callbackTicket(callback(query)), ticket);
    }
    // A callback with no query at all yields no ticket.
    EXPECT_EQ(AuthStore::callbackTicket(QUrl("quorvi://apple-auth")), std::nullopt);
}

TEST_F(AppleSignInTest, TheSessionRoadSignsInThroughTheBrowser) {
    QStringList busyTexts;
    // Records the busy texts in order, one per stage of the browser sign-in.
    QObject::connect(&auth(), &AuthStore::busyMessageChanged, [&](const QString& text) { busyTexts.append(text); });
    auth().startAppleSignIn();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn)
        << qPrintable(auth().errorMessage().value_or(""));
    EXPECT_TRUE(auth().phase().user()->userid.startsWith("apple-user-"));
    // Three stages in order; the last text is the one the store also uses as its default busy
    // message.
    EXPECT_EQ(busyTexts, (QStringList{"正在连接 Apple 登录…", "正在完成 Apple 登录…", "正在连接认证服务…"}));
    EXPECT_TRUE(snapshotStored());
    EXPECT_TRUE(storedSecret(AuthStore::refreshTokenKey).has_value());
    EXPECT_EQ(config->currentUserID(), auth().phase().user()->userid);
    EXPECT_FALSE(auth().hasPendingAppleSignIn());
}

TEST_F(AppleSignInTest, CallbackEndingsOnTheSessionRoad) {
    struct Case {
        const char* name;
        QString query;  // "%T": a ticket the backend minted
        std::optional<QString> text;
        bool signedIn;
        int completions;
        std::optional<QString> sentTicket;
    };
    // First case: only the minted ticket is sent, so one completion and a sign-in follow. An empty
    // ticket is still sent and then refused, which signs out. A bare key never reaches the backend
    // and leaves the phase as it was.
    const QList<Case> cases = {
        {"first of two tickets", "ticket=%T&ticket=bogus", std::nullopt, true, 1, std::nullopt},
        {"empty ticket", "ticket=", "ticket 无效或已使用", false, 1, ""},
        {"bare ticket", "ticket", "Apple 登录回调参数无效", false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        authStore.reset();
        // Phase and completion count are read after the reset, so every comparison is per case.
        const AuthStore::Phase before = auth().phase();
        const int completed = completions();
        startPending();
        QString query = c.query;
        // The ticket is minted for user "apple-ticket-user", which the signed-in case expects as
        // userid, email and name.
        query.replace("%T", backend.mintTicket("apple-ticket-user"));
        auth().handleAuthCallbackURL(callback(query));
        ASSERT_TRUE(waitUntil([&] { return !auth().isBusy(); }));
        EXPECT_EQ(auth().errorMessage(), c.text);
        EXPECT_EQ(completions() - completed, c.completions);
        // If the backend was asked and refused, the store signs out; if it was never asked, the
        // phase must be exactly what it was before.
        if (c.signedIn)
            EXPECT_EQ(auth().phase(), AuthStore::Phase::signedIn(
                                          AuthenticatedUser{"apple-ticket-user", std::nullopt, "apple-ticket-user"}));
        else if (c.completions > 0)
            EXPECT_EQ(auth().phase(), AuthStore::Phase::signedOut());
        else
            EXPECT_EQ(auth().phase(), before);
        if (c.sentTicket) {
            EXPECT_EQ(backend.requests("api/auth/apple/web-complete").last().json.value("ticket").toString(),
                      *c.sentTicket);
        }
    }
}

TEST_F(AppleSignInTest, CancelRefusedOpenerTimeLimitAndBackendFailure) {
    struct Case {
        const char* name;
        bool refuse;
        bool cancel;
        std::chrono::milliseconds limit;
        std::optional<AuthBackendStandIn::Reply> reply;
        std::optional<QString> text;
        bool signedOut;
        std::optional<QString> configFailure = std::nullopt;
    };
    // Only the backend-failure case lets the browser follow through to the scripted 500, and only
    // it ends signed out. The others end by cancel, refusal, time limit or configuration error
    // with the phase unchanged.
    const QList<Case> cases = {
        {"cancel", false, true, std::chrono::minutes(10), std::nullopt, std::nullopt, false},
        {"refused opener", true, false, std::chrono::minutes(10), std::nullopt, "无法启动 Apple 登录会话", false},
        {"time limit", false, false, std::chrono::milliseconds(300), std::nullopt, "Apple 登录超时，请重试。", false},
        {"backend failure", false, false, std::chrono::minutes(10),
         AuthBackendStandIn::Reply::json(500, "<html>down</html>"), "认证请求失败（500）", true},
        {"broken configuration", false, false, std::chrono::minutes(10), std::nullopt,
         "credentials.plist 中的 AUTH_BASE_URL 无效。", false, "credentials.plist 中的 AUTH_BASE_URL 无效。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        authStore.reset();
        // A 300 ms limit makes the time-limit case expire while waitUntil polls; ten minutes never
        // expires within a case.
        timeLimit = c.limit;
        browser.refuse = c.refuse;
        browser.follow = c.reply.has_value();
        credentialsFailure = c.configFailure;
        if (c.reply)
            backend.script("api/auth/apple/web-complete", *c.reply);
        const AuthStore::Phase before = auth().phase();
        auth().startAppleSignIn();
        if (c.cancel)
            auth().cancelBrowserSignIn();
        ASSERT_TRUE(waitUntil([&] { return !auth().isBusy(); }));
        EXPECT_EQ(auth().errorMessage(), c.text);
        // Whatever the ending, the busy text returns to the default, nothing stays pending and no
        // snapshot is written.
        EXPECT_EQ(auth().busyMessage(), AuthStore::defaultBusyMessage);
        EXPECT_FALSE(auth().hasPendingAppleSignIn());
        EXPECT_EQ(auth().phase(), c.signedOut ? AuthStore::Phase::signedOut() : before);
        EXPECT_FALSE(snapshotStored());
    }
}

TEST_F(AppleSignInTest, ACallbackWithoutAPendingAttemptOrWhileSignedInReachesNoBackend) {
    // The ticket is genuine, so any completion request that got through would succeed; the count
    // shows none is sent.
    const QString ticket = backend.mintTicket("intruder");
    // Nobody waits for a callback.
    auth().handleAuthCallbackURL(callback("ticket=" + ticket));
    // Other addresses of the scheme go to the Google client, which takes none.
    auth().handleAuthCallbackURL(QUrl("quorvi://elsewhere?ticket=" + ticket));
    // Gives a stray request time to arrive before the count is read.
    spin(100);
    EXPECT_EQ(completions(), 0);
    EXPECT_FALSE(auth().isBusy());
    EXPECT_EQ(auth().errorMessage(), std::nullopt);
    // No bootstrap has run, so the phase is still launching.
    EXPECT_EQ(auth().phase(), AuthStore::Phase::launching());

    // Signed in, with an attempt of this process pending: still dropped.
    storeSession(kUser, 3600, true, std::nullopt);
    auth().bootstrapIfNeeded();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    startPending();
    // Even with this process's attempt pending, a callback while signed in is dropped, and the
    // attempt stays pending.
    auth().handleAuthCallbackURL(callback("ticket=" + ticket));
    spin(100);
    EXPECT_EQ(completions(), 0);
    EXPECT_EQ(auth().phase().user()->userid, kUser);
    EXPECT_TRUE(auth().hasPendingAppleSignIn());
    auth().cancelBrowserSignIn();
    ASSERT_TRUE(waitUntil([&] { return !auth().isBusy(); }));
    // Cancelling ends the attempt without touching the signed-in user.
    EXPECT_EQ(auth().phase().user()->userid, kUser);
}

}  // namespace
