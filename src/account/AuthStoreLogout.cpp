#include "account/AuthStore.h"
#include "chat/ChatPresentationStore.h"
#include "chat/ChatSessionStore.h"
#include "config/AppConfigStore.h"
#include "conversation/PanelState.h"
#include "platform/core/AppLog.h"

#include <QPointer>

namespace {
const QString kTag = QStringLiteral("Logout");
}

QCoro::Task<void> AuthStore::logout() {
    QPointer<AuthStore> self(this);
    const std::optional<QString> userID =
        m_phase.user() ? std::optional<QString>(m_phase.user()->userid) : std::nullopt;
    std::optional<QString> refreshToken;
    // The read and the removal of the two tokens go to the store together: one unlock prompt
    // answers both, and when it is turned down the removal waits for the keyring's next unlock
    // instead of asking again.
    QFuture<SecretStore::ReadResult> read = m_services.secrets.readInBackground(refreshTokenKey);
    removeStoredTokens();
    const SecretStore::ReadResult stored = co_await read;
    if (!self)
        co_return;
    if (stored) {
        refreshToken = stored.value();
    } else {
        // The keyring stays locked: the token this run saved or read still ends the session.
        AppLog::warning(kTag, QStringLiteral("refresh token unreadable: %1 (%2)")
                                  .arg(stored.error().message, m_knownRefreshToken
                                                                   ? QStringLiteral("sending the one this run knows")
                                                                   : QStringLiteral("this run knows none")));
        refreshToken = m_knownRefreshToken;
    }
    AppLog::info(
        kTag, QStringLiteral("userid=%1, refreshToken存在=%2")
                  .arg(userID.value_or(QStringLiteral("nil")),
                       refreshToken ? QStringLiteral("YES(长度%1)").arg(refreshToken->size()) : QStringLiteral("NO")));

    const QString path = QStringLiteral("api/auth/logout");
    const QJsonObject body = LogoutRequest{userID, refreshToken}.toJson();
    const Expected<HttpReply, AuthStoreError> reply = co_await sendAuthRequest(path, body);
    if (!self)
        co_return;
    const Expected<LogoutResponse, AuthStoreError> response =
        reply ? decodeLogoutResponse(reply.value())
              : Expected<LogoutResponse, AuthStoreError>(unexpected(reply.error()));
    if (response)
        AppLog::info(kTag, QStringLiteral("后端响应: ok=%1").arg(response.value().ok ? "true" : "false"));
    else
        AppLog::warning(kTag, QStringLiteral("请求失败: %1").arg(response.error().description()));

    // A reply that finished just before is still waiting for its save: leave what streams, in
    // every chat, where it stands (an agent run is aborted at the gateway), write what waits,
    // and only then let the user's stores go.
    PanelState& panel = m_services.panelState;
    panel.leaveRunningReplies(PanelState::Leaving::signOut);
    co_await panel.flushPendingSaves();
    if (!self)
        co_return;

    if (m_services.presentation.isDetached())
        m_services.presentation.setDetached(false);
    panel.reloadForCurrentUser();
    // The database is closed on the store's workers (its log folded in); the window goes on.
    co_await m_services.sessionStore.switchUserAsync(std::nullopt);
    if (!self)
        co_return;
    m_services.appConfigStore.setCurrentUser(std::nullopt);
    m_services.googleSignIn.signOut();
    forgetSession();
    setErrorMessage(std::nullopt);
    setPhase(Phase::signedOut());
}
