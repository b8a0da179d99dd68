#pragma once

#include "AuthBackendStandIn.h"
#include "ConversationFixture.h"
#include "GoogleAuthStandIn.h"
#include "account/AuthStore.h"
#include "chat/ChatPresentationStore.h"

#include <QNetworkAccessManager>

#include <chrono>
#include <memory>

// A browser for the tests: follows an address over HTTP, its redirects included, and hands
// an address of the application's own scheme to the handler, as the desktop would.
class TestBrowser : public QObject {
    Q_OBJECT

public:
    std::function<void(const QUrl&)> schemeHandler;
    QList<QUrl> opened;  // every address the application asked to open
    int lastStatus = 0;  // of the last page shown
    QString lastPage;
    bool follow = true;   // false: only record what was opened
    bool refuse = false;  // the opener reports failure

    bool open(const QUrl& url);
    // GETs the address and follows redirects; the final page lands in lastStatus/lastPage.
    void visit(const QUrl& url);
    int pagesShown = 0;

private:
    QNetworkAccessManager m_network;
};

// AuthStore over the real stores of a signed-in conversation (session store, configuration,
// PanelState, presentation store) in a temporary data folder, with the auth backend and
// Google's endpoints stood in on loopback, a fake clock and a test browser.
class AccountFixture : public ConversationFixture {
protected:
    static inline const QString kClientID = QStringLiteral("desktop-client.apps.googleusercontent.com");

    void SetUp() override;
    void TearDown() override;

    // The store, made on first use with the options below.
    AuthStore& auth();
    AuthCredentials credentials() const;

    // Stores a session as an earlier run left it.
    void storeSession(const QString& userid, double accessExpiresIn, bool accessToken,
                      const std::optional<QString>& refreshToken);
    bool snapshotStored() const;
    std::optional<QString> storedSecret(const QString& key);
    // Waits until the phase has left `launching` and no sign-in step is busy.
    bool waitSettled(int timeoutMs = 20000);

    // Whole seconds, so that "60 s left" is exactly 60.0 in double arithmetic.
    QDateTime fakeNow = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).toUTC();
    AuthBackendStandIn backend;
    GoogleAuthStandIn google{kClientID};
    TestBrowser browser;
    ChatPresentationStore presentation;
    std::chrono::milliseconds timeLimit = std::chrono::minutes(10);
    int transferTimeoutMs = 20000;
    SecretStore* authSecrets = nullptr;  // the in-memory store of the fixture unless a test sets one
    InMemorySecretStore authMemorySecrets;
    int credentialLoads = 0;
    std::optional<QString> credentialsFailure;           // when set, loading fails with it
    QString baseUrlOverride;                             // when set, AUTH_BASE_URL
    std::optional<AuthCredentials> credentialsOverride;  // when set, the whole configuration

    std::unique_ptr<GoogleSignInClient> googleClient;
    std::unique_ptr<AuthStore> authStore;
};
