#pragma once

#include "chat/ChatSessionStore.h"

#include <QString>

class LocalizationManager;

// Why the user's session database cannot be read or written, in the interface language: what
// the history lists' notice says, and what a save or delete that found no database says.
namespace SessionStoreCause {

// The cause as a sentence; `detail` completes the one for a file that cannot be opened.
QString text(ChatSessionStore::OpenStatus::Cause cause, const QString& detail, const LocalizationManager& texts);

// A failed write's description: the cause of the database that could not be opened, when the
// write failed for want of it and the interface language is known; else the store's own words.
QString describe(const ChatSessionStore::Error& error, const LocalizationManager* texts);

}  // namespace SessionStoreCause
