/*
 * Converts feedback to and from the integers stored for it; the two switches are inverses, so any
 * value rawValue writes reads back unchanged.
 */
#include "chat/ChatMessage.h"

int ChatMessage::rawValue(AssistantFeedback feedback) {
    switch (feedback) {
    case AssistantFeedback::none:
        return 0;
    case AssistantFeedback::upvoted:
        return 1;
    case AssistantFeedback::downvoted:
        return -1;
    }
    return 0;
}

std::optional<ChatMessage::AssistantFeedback> ChatMessage::feedbackFromRawValue(int raw) {
    switch (raw) {
    case 0:
        return AssistantFeedback::none;
    case 1:
        return AssistantFeedback::upvoted;
    case -1:
        return AssistantFeedback::downvoted;
    default:
        // Any other integer yields nullopt rather than none, so a caller can tell an unknown
        // stored value from no feedback.
        return std::nullopt;
    }
}
