/*
 * Builds the history notice from the store's open status: nothing unless opening failed or left
 * the store read-only, otherwise a title chosen by which of the two it was, plus the cause
 * sentence, the file line with the path filled in, the whole path and the copy label, all in the
 * interface language.
 */
#include "floating_panel/SessionStoreNotice.h"

#include "config/LocalizationManager.h"
#include "conversation/SessionStoreCause.h"

std::optional<SessionStoreNotice> SessionStoreNotice::make(const ChatSessionStore::OpenStatus& status,
                                                           const LocalizationManager& texts) {
    using State = ChatSessionStore::OpenStatus::State;
    if (status.state != State::openFailed && status.state != State::openReadOnly)
        return std::nullopt;
    SessionStoreNotice notice;
    notice.unreadable = status.state == State::openFailed;
    notice.title = texts.localized(notice.unreadable ? QStringLiteral("sidebar.historyUnreadable")
                                                     : QStringLiteral("sidebar.historyReadOnly"));
    notice.cause = SessionStoreCause::text(status.cause, status.detail, texts);
    notice.place = texts.localized(QStringLiteral("sidebar.historyPlace")).arg(status.path);
    notice.path = status.path;
    notice.copy = texts.localized(QStringLiteral("message.copy"));
    return notice;
}
