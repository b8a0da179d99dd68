#pragma once

#include "chat/ChatSessionStore.h"

#include <QString>

#include <optional>

class LocalizationManager;

// What the session history says when the chat history cannot be read, or can be read but not
// saved: the one notice both history lists show, in the interface language, with the cause and
// the place of the file.
struct SessionStoreNotice {
    QString title;  // what the user cannot do
    QString cause;  // why not, in a sentence
    QString place;  // the line naming the file
    QString path;   // the file, whole
    QString copy;   // the copy item of the file line's menu
    // The history shows nothing: the notice stands where "No conversations yet" would.
    bool unreadable = false;

    // None while the store reads and saves (or has no user).
    static std::optional<SessionStoreNotice> make(const ChatSessionStore::OpenStatus& status,
                                                  const LocalizationManager& texts);
    friend bool operator==(const SessionStoreNotice&, const SessionStoreNotice&) = default;
};
