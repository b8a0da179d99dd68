#include "AccountFixture.h"

#include <QNetworkReply>
#include <QTimer>

using ConversationTest::waitUntil;

// Every address is recorded, refused ones included; with refuse set the method returns false and
// nothing is visited.
bool TestBrowser::open(const QUrl& url) {
    opened.append(url);
    if (refuse)
        return false;
    // The visit is posted to the event loop, so open returns to its caller before any page loads.
    if (follow) {
        // The deferred call checks this guard, so a browser destroyed before the timer fires is
        // never touched.
        QPointer<TestBrowser> self(this);
        QTimer::singleShot(0, this, [self, url] {
            if (self)
                self->visit(url);
        });
    }
    return true;
}

void TestBrowser::visit(const QUrl& url) {
    // Any scheme other than http(s), such as the application's callback scheme, goes to
    // schemeHandler and never to the network; with no handler set it is dropped.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        if (schemeHandler)
            schemeHandler(url);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        // deleteLater defers deletion, so the status, header and body read below stay valid inside
        // this slot.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (status >= 300 && status < 400 && !location.isEmpty()) {
            visit(url.resolved(QUrl::fromEncoded(location)));
            return;
        }
        lastStatus = status;
        lastPage = QString::fromUtf8(reply->readAll());
        ++pagesShown;
    });
}

void AccountFixture::SetUp() {
    ConversationFixture::SetUp();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(google.listen());
    // authStore is read when the callback arrives, so a callback that comes before auth() or after
    // TearDown's reset is ignored.
    browser.schemeHandler = [this](const QUrl& url) {
        if (authStore)
            authStore->handleAuthCallbackURL(url);
    };
    authSecrets = &authMemorySecrets;
}

void AccountFixture::TearDown() {
    authStore.reset();
    googleClient.reset();
    ConversationFixture::TearDown();
}

AuthCredentials AccountFixture::credentials() const {
    AuthCredentials credentials;
    credentials.bundleID = QStringLiteral("com.zumvel.desktop");
    credentials.clientID = kClientID;
    credentials.serverClientID = QStringLiteral("server-client.apps.googleusercontent.com");
    credentials.reversedClientID = QStringLiteral("com.googleusercontent.apps.desktop-client");
    // baseUrlOverride replaces only the auth base URL; the Apple web redirect below is still built
    // from the backend's own base URL.
    credentials.authBaseURLString = baseUrlOverride.isEmpty() ? backend.baseUrl() : baseUrlOverride;
    credentials.appleServiceID = QStringLiteral("com.zumvel.web");
    credentials.appleWebRedirectURI = backend.baseUrl() + QStringLiteral("api/auth/apple/web-callback");
    credentials.googleAuthURL = google.authorizationEndpoint();
    credentials.googleTokenURL = google.tokenEndpoint();
    credentials.appleAuthURL = QUrl(backend.appleAuthorizeUrl());
    return credentials;
}

AuthStore& AccountFixture::auth() {
    // The store is built once, so options changed after the first call take effect only in a new
    // test.
    if (!authStore) {
        googleClient = std::make_unique<GoogleSignInClient>(GoogleSignInClient::Options{
            [this](const QUrl& url) { return browser.open(url); }, timeLimit, transferTimeoutMs, nullptr});
        AuthStore::Services services{*store,
                                     *config,
                                     *state,
                                     presentation,
                                     *settings,
                                     *authSecrets,
                                     *googleClient,
                                     [this]() -> Expected<AuthCredentials, QString> {
                                         // Each load the store asks for is counted, failing ones
                                         // included; a set failure wins over credentialsOverride,
                                         // which wins over credentials().
                                         ++credentialLoads;
                                         if (credentialsFailure)
                                             return unexpected(*credentialsFailure);
                                         return credentialsOverride ? *credentialsOverride : credentials();
                                     },
                                     [this] { return fakeNow; },
                                     [this](const QUrl& url) { return browser.open(url); },
                                     timeLimit,
                                     transferTimeoutMs,
                                     nullptr};
        authStore = std::make_unique<AuthStore>(services);
    }
    return *authStore;
}

void AccountFixture::storeSession(const QString& userid, double accessExpiresIn, bool accessToken,
                                  const std::optional<QString>& refreshToken) {
    AuthSessionSnapshot snapshot;
    snapshot.user.userid = userid;
    // The expiry is absolute seconds since the epoch. With fakeNow at 1,000,000 s and
    // accessExpiresIn of -30, the stored access token expired 30 s earlier.
    snapshot.accessTokenExpiresAt = double(fakeNow.toMSecsSinceEpoch()) / 1000.0 + accessExpiresIn;
    settings->setValue(AuthStore::snapshotKey, snapshot.encode());
    // On failure ASSERT_TRUE ends only this helper, which leaves the refresh token unwritten.
    if (accessToken)
        ASSERT_TRUE(authSecrets->write(AuthStore::accessTokenKey, QStringLiteral("stored-access-token")));
    if (refreshToken)
        ASSERT_TRUE(authSecrets->write(AuthStore::refreshTokenKey, *refreshToken));
}

bool AccountFixture::snapshotStored() const {
    return settings->contains(AuthStore::snapshotKey);
}

std::optional<QString> AccountFixture::storedSecret(const QString& key) {
    const auto read = authSecrets->read(key);
    // A read error fails the test but still returns nullopt, which the caller cannot tell apart
    // from an absent secret.
    EXPECT_TRUE(read.hasValue());
    return read ? read.value() : std::nullopt;
}

bool AccountFixture::waitSettled(int timeoutMs) {
    return waitUntil(
        [this] {
            // This stays false while no store exists, so calling waitSettled before auth() waits
            // out the whole timeout.
            return authStore && authStore->phase().kind() != AuthStore::Phase::Kind::launching && !authStore->isBusy();
        },
        timeoutMs);
}
