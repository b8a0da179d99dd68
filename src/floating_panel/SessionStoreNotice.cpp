#include "floating_panel/SessionStoreNotice.h"

#include "config/LocalizationManager.h"

namespace {

using Cause = ChatSessionStore::OpenStatus::Cause;

QString causeText(const ChatSessionStore::OpenStatus& status, const LocalizationManager& texts) {
    switch (status.cause) {
        case Cause::notADatabase:
            return texts.localized(QStringLiteral("sidebar.historyCause.notADatabase"));
        case Cause::truncated:
            return texts.localized(QStringLiteral("sidebar.historyCause.truncated"));
        case Cause::notAFile:
            return texts.localized(QStringLiteral("sidebar.historyCause.notAFile"));
        case Cause::readOnly:
            return texts.localized(QStringLiteral("sidebar.historyCause.readOnly"));
        case Cause::cannotOpen:
        case Cause::none:
            break;
    }
    return texts.localized(QStringLiteral("sidebar.historyCause.cannotOpen")).arg(status.detail);
}

// A narrow column wraps a long path after any of its folders, not only at the blanks it may have.
QString breakablePath(const QString& path) {
    QString shown = path;
    return shown.replace(u'/', QStringLiteral("/\u200B"));
}

}  // namespace

std::optional<SessionStoreNotice> SessionStoreNotice::make(const ChatSessionStore::OpenStatus& status,
                                                           const LocalizationManager& texts) {
    using State = ChatSessionStore::OpenStatus::State;
    if (status.state != State::openFailed && status.state != State::openReadOnly)
        return std::nullopt;
    SessionStoreNotice notice;
    notice.unreadable = status.state == State::openFailed;
    notice.text = texts.localized(notice.unreadable ? QStringLiteral("sidebar.historyUnreadable")
                                                    : QStringLiteral("sidebar.historyReadOnly")) +
                  u'\n' + causeText(status, texts) + u'\n' +
                  texts.localized(QStringLiteral("sidebar.historyPlace")).arg(breakablePath(status.path));
    return notice;
}
