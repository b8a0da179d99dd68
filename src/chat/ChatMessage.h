#pragma once

#include "chat/ChatAttachment.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One message of a chat session, a plain value copied between subsystems.
struct ChatMessage {
    enum class Role { user, assistant };

    enum class AssistantFeedback { none, upvoted, downvoted };
    // Raw values as stored: none 0, upvoted 1, downvoted -1.
    static int rawValue(AssistantFeedback feedback);
    // The feedback of a raw value; none for any value but 0, 1 and -1.
    static std::optional<AssistantFeedback> feedbackFromRawValue(int raw);

    QUuid id;
    Role role = Role::user;
    QString text;
    std::optional<QString> reasoningText;
    std::optional<QString> warningText;
    bool isError = false;
    bool displayStopped = false;  // shown only; never stored
    AssistantFeedback feedback = AssistantFeedback::none;
    std::optional<QString> quotedText;
    QList<ChatAttachment> attachments;
    int sortIndex = 0;  // position within the session; stored as a signed 32-bit value

    // All eleven fields take part; an absent text differs from the empty text.
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
