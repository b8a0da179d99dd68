#include "account/AuthStore.h"

#include "account/QuorviGoogleSignInBridge.h"
#include "chat/ChatPresentationStore.h"
#include "chat/ChatSessionStore.h"
#include "config/AppConfigStore.h"
#include "conversation/PanelState.h"
#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
const QString kTag = QStringLiteral("AuthStore");

// What the login card says when the stored session is in a keyring that does not answer; the
// store's own message (English, technical) goes to the log only.
QString keyringRestoreMessage(const SecretStore::Error& error) {
    return error.kind == SecretStore::Error::Kind::locked ? AuthStore::keyringLockedRestoreMessage
                                                          : AuthStore::keyringUnavailableRestoreMessage;
}
// The secret store's job that writes the two tokens. Both are handed to the store even when the
// keyring refused the first: a store that keeps what it could not write keeps both, and a
// turned-down prompt is not asked again within the job.
std::function<Expected<void, SecretStore::Error>(SecretStore&)> writeTokens(const QString& access,
                                                                            const std::optional<QString>& refresh) {
    return [access, refresh](SecretStore& secrets) -> Expected<void, SecretStore::Error> {
        Expected<void, SecretStore::Error> outcome = secrets.write(AuthStore::accessTokenKey, access);
        if (!outcome)
            AppLog::warning(kTag, QStringLiteral("access token not stored: %1").arg(outcome.error().message));
        if (!refresh)
            return outcome;
        const auto written = secrets.write(AuthStore::refreshTokenKey, *refresh);
        if (!written)
            AppLog::warning(kTag, QStringLiteral("refresh token not stored: %1").arg(written.error().message));
        return outcome ? written : outcome;
    };
}
}  // namespace

AuthStore::AuthStore(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    connect(&m_services.secrets.notices(), &SecretStoreNotices::keyringOpened, this,
            [this] { resumeAfterLateUnlock(); });
    connect(&m_services.secrets.notices(), &SecretStoreNotices::pendingChanged, this, &AuthStore::refreshPendingTokens);
    // A removal an earlier run owed is told from the start (signed out, the Account pane is out of reach).
    refreshPendingTokens();
}

AuthStore::~AuthStore() = default;

AuthStore& AuthStore::shared() {
    static AuthStore* store = new AuthStore(Services{ChatSessionStore::shared(),
                                                     AppConfigStore::shared(),
                                                     PanelState::shared(),
                                                     ChatPresentationStore::shared(),
                                                     SettingsStore::standard(),
                                                     SecretStore::standard(),
                                                     QuorviGoogleSignInBridge::sharedSignIn(),
                                                     {},
                                                     {},
                                                     {},
                                                     std::chrono::minutes(10),
                                                     20000,
                                                     nullptr});
    return *store;
}

// --- Published state

void AuthStore::setPhase(const Phase& phase) {
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged(m_phase);
}

void AuthStore::setBusy(bool busy) {
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    Q_EMIT isBusyChanged(busy);
}

void AuthStore::setBusyMessage(const QString& message) {
    if (m_busyMessage == message)
        return;
    m_busyMessage = message;
    Q_EMIT busyMessageChanged(message);
}

void AuthStore::setErrorMessage(const std::optional<QString>& message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged(message);
}

void AuthStore::setEarlierSignInLost(bool lost) {
    if (m_earlierSignInLost == lost)
        return;
    m_earlierSignInLost = lost;
    Q_EMIT earlierSignInLostChanged(lost);
}

void AuthStore::refreshPendingTokens() {
    const QStringList accounts = m_services.secrets.pendingAccounts();
    const bool waiting = accounts.contains(accessTokenKey) || accounts.contains(refreshTokenKey);
    const PendingTokens pending =
        !waiting ? PendingTokens::none : (m_tokensWanted ? PendingTokens::save : PendingTokens::removal);
    if (m_pendingTokens == pending)
        return;
    m_pendingTokens = pending;
    Q_EMIT pendingTokensChanged(pending);
}

QDateTime AuthStore::now() const {
    return m_services.clock ? m_services.clock() : QDateTime::currentDateTimeUtc();
}

Expected<AuthCredentials, QString> AuthStore::credentials() const {
    return m_services.credentials ? m_services.credentials() : loadAuthCredentials();
}

// --- Busy state

bool AuthStore::beginBusy(const QString& message) {
    if (m_isBusy)
        return false;
    setErrorMessage(std::nullopt);
    setBusyMessage(message);
    setBusy(true);
    return true;
}

void AuthStore::endBusy() {
    setBusy(false);
    setBusyMessage(defaultBusyMessage);
}

// --- Stored session

std::optional<AuthSessionSnapshot> AuthStore::loadSessionSnapshot() const {
    const QVariant stored = m_services.settings.value(snapshotKey);
    if (!stored.isValid())
        return std::nullopt;
    std::optional<AuthSessionSnapshot> snapshot = AuthSessionSnapshot::decode(stored.toByteArray());
    // A user id that no store can hold is as unusable as a snapshot that does not decode.
    if (snapshot && !ChatSessionStore::isUsableUserID(snapshot->user.userid))
        return std::nullopt;
    return snapshot;
}

bool AuthStore::isUsableAccessToken(const std::optional<QString>& token, const AuthSessionSnapshot& snapshot) const {
    if (!token)
        return false;
    const double secondsLeft = snapshot.accessTokenExpiresAt - double(now().toMSecsSinceEpoch()) / 1000.0;
    return secondsLeft > 60.0;
}

QCoro::Task<void> AuthStore::saveSession(AuthSessionResponse response, std::optional<QString> previousRefreshToken) {
    QPointer<AuthStore> self(this);
    const AuthSessionSnapshot snapshot{response.user, response.accessTokenExpiresAt, response.refreshTokenExpiresAt};
    const QByteArray encoded = snapshot.encode();
    if (!encoded.isEmpty())
        m_services.settings.setValue(snapshotKey, encoded);
    const quint64 change = ++m_sessionChanges;
    const std::optional<QString> refresh = response.refreshToken ? response.refreshToken : previousRefreshToken;
    m_tokensWanted = true;
    setEarlierSignInLost(false);
    if (refresh)
        m_knownRefreshToken = refresh;
    // A local, not a temporary inside the co_await (g++ 12 destroys such a temporary twice).
    auto job = writeTokens(response.accessToken, refresh);
    const Expected<void, SecretStore::Error> written =
        co_await m_services.secrets.withoutBlocking<Expected<void, SecretStore::Error>>(std::move(job));
    if (!self || change != m_sessionChanges)
        co_return;
    refreshPendingTokens();
    // Kept pending, the tokens reach the keyring at its next unlock; `pendingTokens` says so.
    if (written || m_pendingTokens == PendingTokens::save)
        co_return;
    const bool locked = written.error().kind == SecretStore::Error::Kind::locked;
    setErrorMessage(locked ? keyringLockedSaveMessage : keyringUnavailableSaveMessage);
}

void AuthStore::clearSession() {
    forgetSession();
    removeStoredTokens();
}

void AuthStore::forgetSession() {
    ++m_sessionChanges;
    m_tokensWanted = false;
    m_knownRefreshToken.reset();
    m_services.settings.remove(snapshotKey);
    refreshPendingTokens();
}

void AuthStore::removeStoredTokens() {
    m_tokensWanted = false;
    m_services.secrets.inBackground<bool>([](SecretStore& secrets) {
        bool removedBoth = true;
        for (const QString& key : {accessTokenKey, refreshTokenKey}) {
            if (const auto removed = secrets.remove(key); !removed) {
                AppLog::warning(kTag, QStringLiteral("%1 not removed: %2").arg(key, removed.error().message));
                removedBoth = false;
            }
        }
        return removedBoth;
    });
}

// --- Restore

void AuthStore::bootstrapIfNeeded() {
    if (m_hasBootstrapped)
        return;
    m_hasBootstrapped = true;
    QPointer<AuthStore> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->restoreSession();
    });
}

QCoro::Task<void> AuthStore::restoreSession() {
    QPointer<AuthStore> self(this);
    setErrorMessage(std::nullopt);
    const QStringList unstored = m_services.secrets.unstoredAccounts();
    if (unstored.contains(accessTokenKey) || unstored.contains(refreshTokenKey)) {
        // The run that signed in last ended before the keyring took its tokens: those the keyring
        // holds belong to an older session, which is not taken for that one. They go, and the
        // login card says why the user is signed out.
        AppLog::warning(kTag, QStringLiteral("restore: the last sign-in never reached the keyring; signed out"));
        clearSession();
        setEarlierSignInLost(true);
        setPhase(Phase::signedOut());
        co_return;
    }
    const std::optional<AuthSessionSnapshot> snapshot = loadSessionSnapshot();
    if (!snapshot) {
        setPhase(Phase::signedOut());
        co_return;
    }
    // A secret store that cannot answer is not an empty one: nothing is removed, the user
    // is told why and can sign in again (or relaunch once the keyring is unlocked).
    const SecretStore::ReadResult accessToken = co_await readRestoreSecret(accessTokenKey);
    if (!self)
        co_return;
    if (!accessToken) {
        AppLog::warning(kTag, QStringLiteral("restore: secret store unavailable: %1").arg(accessToken.error().message));
        setErrorMessage(keyringRestoreMessage(accessToken.error()));
        setPhase(Phase::signedOut());
        co_return;
    }
    if (isUsableAccessToken(accessToken.value(), *snapshot)) {
        // Read while the keyring is open: a sign-out that finds it locked again still ends the
        // session at the backend with it. Without it the session is restored all the same.
        const SecretStore::ReadResult refreshToken = co_await m_services.secrets.readWithoutBlocking(refreshTokenKey);
        if (!self)
            co_return;
        if (refreshToken && refreshToken.value())
            m_knownRefreshToken = refreshToken.value();
        co_await activateUser(snapshot->user);
        co_return;
    }
    const SecretStore::ReadResult refreshToken = co_await readRestoreSecret(refreshTokenKey);
    if (!self)
        co_return;
    if (!refreshToken) {
        AppLog::warning(kTag,
                        QStringLiteral("restore: secret store unavailable: %1").arg(refreshToken.error().message));
        setErrorMessage(keyringRestoreMessage(refreshToken.error()));
        setPhase(Phase::signedOut());
        co_return;
    }
    if (!refreshToken.value()) {
        clearSession();
        setPhase(Phase::signedOut());
        co_return;
    }
    const QString usedToken = *refreshToken.value();
    m_knownRefreshToken = usedToken;
    const QString path = QStringLiteral("api/auth/refresh");
    const QJsonObject body = RefreshRequest{usedToken}.toJson();
    const Expected<AuthSessionResponse, AuthStoreError> response = co_await requestSession(path, body);
    if (!self)
        co_return;
    if (!response) {
        AppLog::warning(kTag, QStringLiteral("restore: refresh failed: %1").arg(response.error().description()));
        // A broken configuration says nothing about the session: it stays for the next run.
        if (response.error().kind != AuthStoreError::Kind::configuration)
            clearSession();
        setErrorMessage(authErrorMessage(response.error()));
        setPhase(Phase::signedOut());
        co_return;
    }
    saveSession(response.value(), usedToken);
    co_await activateUser(response.value().user);
}

QCoro::Task<SecretStore::ReadResult> AuthStore::readRestoreSecret(QString key) {
    QPointer<AuthStore> self(this);
    // A locked keyring asks the user at its own prompt for up to a minute: the launching screen
    // stays, answering, and says what it waits for.
    auto waiting = std::make_shared<bool>(false);
    // A local, not a temporary inside the co_await (g++ 12 destroys such a temporary twice).
    std::function<void()> onWaitingForUnlock = [self, waiting] {
        if (self && !*waiting)
            *waiting = self->beginBusy(keyringUnlockWaitMessage);
    };
    SecretStore::ReadResult secret = co_await m_services.secrets.readWithoutBlocking(key, onWaitingForUnlock);
    if (self && *waiting)
        endBusy();
    co_return secret;
}

QCoro::Task<void> AuthStore::resumeAfterLateUnlock() {
    QPointer<AuthStore> self(this);
    if (m_phase.kind() == Phase::Kind::signedOut && m_errorMessage == keyringLockedRestoreMessage) {
        if (!beginBusy(defaultBusyMessage))
            co_return;
        co_await restoreSession();
        if (self)
            endBusy();
        co_return;
    }
}

QCoro::Task<void> AuthStore::activateUser(AuthenticatedUser user) {
    QPointer<AuthStore> self(this);
    // What the chat surface still holds for a save goes to the database it belongs to.
    co_await m_services.panelState.flushPendingSaves();
    if (!self)
        co_return;
    // The user's database is opened on the store's workers; the window goes on meanwhile.
    co_await m_services.sessionStore.switchUserAsync(user.userid);
    if (!self)
        co_return;
    m_services.appConfigStore.setCurrentUser(user.userid);
    m_services.panelState.reloadForCurrentUser();
    setPhase(Phase::signedIn(user));
}
