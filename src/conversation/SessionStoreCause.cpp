/*
 * Maps each store open cause to a localized sentence by key. cannotOpen and none share a fallback
 * text that receives detail. describe uses this mapping only when a localizer is given and the
 * error names a cause.
 */
#include "conversation/SessionStoreCause.h"

#include "config/LocalizationManager.h"

namespace SessionStoreCause {

QString text(ChatSessionStore::OpenStatus::Cause cause, const QString& detail, const LocalizationManager& texts) {
    using Cause = ChatSessionStore::OpenStatus::Cause;
    switch (cause) {
        case Cause::notADatabase:
            return texts.localized(QStringLiteral("sidebar.historyCause.notADatabase"));
        case Cause::truncated:
            return texts.localized(QStringLiteral("sidebar.historyCause.truncated"));
        case Cause::notAFile:
            return texts.localized(QStringLiteral("sidebar.historyCause.notAFile"));
        case Cause::readOnly:
            return texts.localized(QStringLiteral("sidebar.historyCause.readOnly"));
        case Cause::damaged:
            return texts.localized(QStringLiteral("sidebar.historyCause.damaged"));
        case Cause::cannotOpen:
        case Cause::none:
            break;
    }
    // cannotOpen and none fall through to here. arg fills the text's lowest-numbered placeholder
    // with detail.
    return texts.localized(QStringLiteral("sidebar.historyCause.cannotOpen")).arg(detail);
}

QString describe(const ChatSessionStore::Error& error, const LocalizationManager* texts) {
    // With no localizer, or an error unrelated to opening the database, the store's own
    // description is returned unchanged.
    if (!texts || error.storeCause == ChatSessionStore::OpenStatus::Cause::none)
        return error.description;
    return text(error.storeCause, error.storeDetail, *texts);
}

}  // namespace SessionStoreCause
