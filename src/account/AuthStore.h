#pragma once

#include "account/AuthBackendMessages.h"
#include "account/AuthCredentials.h"
#include "account/AuthSessionSnapshot.h"
#include "account/AuthStoreError.h"
#include "account/AuthenticatedUser.h"
#include "account/GoogleSignInClient.h"
#include "account/WebAuthSession.h"
#include "platform/SecretStore.h"
#include "platform/core/Expected.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class AppConfigStore;
class ChatPresentationStore;
class ChatSessionStore;
class PanelState;
class QNetworkAccessManager;
class SettingsStore;

// The one sign-in state of the application: restores or renews the stored session at
// launch, signs a user in with Google or Apple against the auth backend, switches every
// per-user store to the signed-in user, and signs out. The session's snapshot lives in
// the settings, its two tokens only in the secret store. GUI thread only.
class AuthStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(AuthStore::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString busyMessage READ busyMessage NOTIFY busyMessageChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(AuthStore::PendingTokens pendingTokens READ pendingTokens NOTIFY pendingTokensChanged)
    Q_PROPERTY(bool earlierSignInLost READ earlierSignInLost NOTIFY earlierSignInLostChanged)

public:
    // Where the application stands: restoring, signed out, or signed in as a user.
    class Phase {
    public:
        enum class Kind { launching, signedOut, signedIn };
        Phase() = default;
        static Phase launching() { return Phase(); }
        static Phase signedOut() { return Phase(Kind::signedOut, std::nullopt); }
        static Phase signedIn(const AuthenticatedUser& user) { return Phase(Kind::signedIn, user); }
        Kind kind() const { return m_kind; }
        const std::optional<AuthenticatedUser>& user() const { return m_user; }
        friend bool operator==(const Phase&, const Phase&) = default;

    private:
        Phase(Kind kind, std::optional<AuthenticatedUser> user) : m_kind(kind), m_user(std::move(user)) {}
        Kind m_kind = Kind::launching;
        std::optional<AuthenticatedUser> m_user;
    };

    // What the secret store still has to do with the session's tokens at the keyring's next
    // unlock: store them (the session of this run) or remove them (a session signed out).
    enum class PendingTokens { none, save, removal };
    Q_ENUM(PendingTokens)

    // A reply of the auth backend: its status (none when the reply was not HTTP) and body.
    struct HttpReply {
        std::optional<int> status;
        QByteArray body;
    };

    using CredentialsLoader = std::function<Expected<AuthCredentials, QString>()>;
    using Clock = std::function<QDateTime()>;

    // The collaborators; the application passes the shared ones, tests their own.
    struct Services {
        ChatSessionStore& sessionStore;
        AppConfigStore& appConfigStore;
        PanelState& panelState;
        ChatPresentationStore& presentation;
        SettingsStore& settings;  // the session snapshot
        SecretStore& secrets;     // the two tokens
        GoogleSignInClient& googleSignIn;
        CredentialsLoader credentials;        // loadAuthCredentials() when empty
        Clock clock;                          // the wall clock when empty
        WebAuthSession::UrlOpener urlOpener;  // the system browser when empty (Apple)
        std::chrono::milliseconds browserTimeLimit = std::chrono::minutes(10);
        int transferTimeoutMs = 20000;
        QNetworkAccessManager* network = nullptr;  // the shared one when null
    };

    static inline const QString snapshotKey = QStringLiteral("zumvel.auth.snapshot.v1");
    static inline const QString accessTokenKey = QStringLiteral("zumvel.auth.access-token.v1");
    static inline const QString refreshTokenKey = QStringLiteral("zumvel.auth.refresh-token.v1");
    static inline const QString defaultBusyMessage = QStringLiteral("正在连接认证服务…");
    static inline const QString googleButtonBusyMessage = QStringLiteral("正在请求 Google 登录服务…");
    static inline const QString googleBusyMessage = QStringLiteral("正在连接 Google 登录…");
    static inline const QString appleBusyMessage = QStringLiteral("正在连接 Apple 登录…");
    static inline const QString appleCompletingMessage = QStringLiteral("正在完成 Apple 登录…");
    static inline const QString callbackScheme = QStringLiteral("quorvi");
    static inline const QString appleCallbackHost = QStringLiteral("apple-auth");
    static inline const QString googleErrorTag = QStringLiteral("GoogleSignIn");
    // The login card's texts when the keyring cannot give the stored session back, and when a
    // sign-in goes on without being able to keep its tokens there.
    static inline const QString keyringUnavailableRestoreMessage =
        QStringLiteral("无法访问系统密钥环，未能恢复上次的登录，请重新登录。");
    static inline const QString keyringLockedRestoreMessage =
        QStringLiteral("系统密钥环已锁定，未能恢复上次的登录。请解锁密钥环后重新登录。");
    static inline const QString keyringUnavailableSaveMessage =
        QStringLiteral("无法访问系统密钥环：本次登录有效，但不会被记住，下次启动需要重新登录。");
    static inline const QString keyringLockedSaveMessage =
        QStringLiteral("系统密钥环已锁定：本次登录有效，但不会被记住，下次启动需要重新登录。");
    // The busy text while the restore waits for the user to unlock the keyring at its prompt.
    static inline const QString keyringUnlockWaitMessage = QStringLiteral("正在等待解锁系统密钥环…");

    explicit AuthStore(Services services, QObject* parent = nullptr);
    ~AuthStore() override;

    // The one store over the shared stores, created on first use.
    static AuthStore& shared();

    // --- Published state
    Phase phase() const { return m_phase; }
    bool isBusy() const { return m_isBusy; }
    QString busyMessage() const { return m_busyMessage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    PendingTokens pendingTokens() const { return m_pendingTokens; }
    // The restore found that the last sign-in of an earlier run never reached the keyring (that run
    // ended while the keyring was locked): whatever tokens the keyring holds are older than it, so
    // that sign-in was not restored. Until the next sign-in.
    bool earlierSignInLost() const { return m_earlierSignInLost; }

    // --- Session restore and activation
    // Starts the restore on the first call only.
    void bootstrapIfNeeded();
    QCoro::Task<void> restoreSession();
    // Claims the busy state for a sign-in step; false (nothing changes) while one holds it.
    bool beginBusy(const QString& message);
    void endBusy();
    // Writes what a running save still holds, then switches the session store, the
    // configuration and the chat surface to the user, and only then publishes `signedIn`.
    QCoro::Task<void> activateUser(AuthenticatedUser user);
    // Keeps the session: the snapshot in the settings at once, the two tokens in the secret store
    // off the GUI thread, in order with every other call on it (a sign-in goes on meanwhile). Tokens
    // the keyring does not take stay pending in the secret store until its next unlock
    // (`pendingTokens` says so); a store that cannot keep them pending makes the sign-in hold for
    // this run only, and `errorMessage` says so. A later save or a sign-out makes the outcome of
    // this one moot.
    QCoro::Task<void> saveSession(AuthSessionResponse response, std::optional<QString> previousRefreshToken);
    // Forgets the session: the snapshot at once, the tokens off the GUI thread.
    void clearSession();
    std::optional<AuthSessionSnapshot> loadSessionSnapshot() const;

    // --- Backend protocol
    QCoro::Task<Expected<HttpReply, AuthStoreError>> sendAuthRequest(QString path, QJsonObject body);
    static Expected<AuthSessionResponse, AuthStoreError> decodeSessionResponse(const HttpReply& reply);
    static Expected<LogoutResponse, AuthStoreError> decodeLogoutResponse(const HttpReply& reply);
    static QString authErrorMessage(const AuthStoreError& error);
    // The base address with the path appended; a trailing "/" of the base makes no difference.
    static QUrl requestURL(const QUrl& base, const QString& path);

    // --- Google
    QCoro::Task<void> signInWithGoogle();
    QCoro::Task<Expected<GoogleSignInResult, AuthStoreError>> performGoogleSignIn(AuthCredentials credentials);
    static GoogleLoginRequest googleLoginRequest(const GoogleSignInResult& result, const QString& locale);

    // --- Apple
    void startAppleSignIn();
    QCoro::Task<void> completeAppleSignIn(QUrl callback);
    bool hasPendingAppleSignIn() const;
    static std::optional<QUrl> appleAuthorizationURL(const AuthCredentials& credentials, const QUuid& state);
    // The value of the first query item named "ticket"; none when it is absent or has no "=".
    static std::optional<QString> callbackTicket(const QUrl& callback);

    // --- Both browser flows
    // An address opened in the application (the "quorvi" scheme handler).
    void handleAuthCallbackURL(const QUrl& url);
    // Ends a waiting Google or Apple browser sign-in as cancelled.
    void cancelBrowserSignIn();

    // --- Logout
    QCoro::Task<void> logout();

Q_SIGNALS:
    void phaseChanged(const AuthStore::Phase& phase);
    void isBusyChanged(bool isBusy);
    void busyMessageChanged(const QString& message);
    void errorMessageChanged(const std::optional<QString>& message);
    void pendingTokensChanged(AuthStore::PendingTokens pending);
    void earlierSignInLostChanged(bool lost);

private:
    void setPhase(const Phase& phase);
    void setBusy(bool busy);
    void setBusyMessage(const QString& message);
    void setErrorMessage(const std::optional<QString>& message);
    void setEarlierSignInLost(bool lost);
    // Takes what waits for the keyring of the two tokens from the secret store.
    void refreshPendingTokens();
    // Hands the removal of the two tokens to the secret store.
    void removeStoredTokens();
    // Forgets the session's snapshot and what this run knows of its tokens.
    void forgetSession();
    QDateTime now() const;
    Expected<AuthCredentials, QString> credentials() const;
    QCoro::Task<Expected<AuthSessionResponse, AuthStoreError>> requestSession(QString path, QJsonObject body);
    bool isUsableAccessToken(const std::optional<QString>& token, const AuthSessionSnapshot& snapshot) const;
    // A token read for the restore, off the GUI thread; busy with `keyringUnlockWaitMessage`
    // while the keyring's unlock prompt waits for the user.
    QCoro::Task<SecretStore::ReadResult> readRestoreSecret(QString key);
    // The keyring was opened by something no call waited for (a prompt answered late, another
    // program): a restore that stopped for the locked keyring goes on.
    QCoro::Task<void> resumeAfterLateUnlock();
    void onAppleSessionCompleted(const std::optional<QUrl>& callback,
                                 const std::optional<WebAuthSession::Error>& error);
    void failAppleStart(const QString& message);

    Services m_services;
    Phase m_phase;
    bool m_isBusy = false;
    QString m_busyMessage = defaultBusyMessage;
    std::optional<QString> m_errorMessage;
    bool m_hasBootstrapped = false;
    // Counts the saves and removals of the session: the outcome of an older one is moot.
    quint64 m_sessionChanges = 0;
    PendingTokens m_pendingTokens = PendingTokens::none;
    bool m_earlierSignInLost = false;
    // Whether the session's tokens belong in the keyring (a session is kept) or not (signed out).
    bool m_tokensWanted = false;
    // The refresh token this run saved or read, for a sign-out that finds the keyring locked.
    std::optional<QString> m_knownRefreshToken;
    QPointer<WebAuthSession> m_activeWebAuthSession;
};

Q_DECLARE_METATYPE(AuthStore::Phase)
