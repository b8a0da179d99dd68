#pragma once

#include "chat/ChatMessage.h"
#include "config/ColorScheme.h"

#include <QImage>
#include <QUuid>

#include <cmath>
#include <functional>

// What the message list hands one bubble. Two inputs are equal when the messages are equal in
// every field, the index and the flags match and width and font size differ by less than half a
// point, so sub-point jitter redraws nothing. The colour scheme takes part too: a scheme change
// restyles.
struct MessageBubbleInputs {
    ChatMessage message;
    int messageIndex = 0;
    double contentWidth = 0;
    double fontSize = 16;
    bool isPending = false;
    bool isUserMessageExpanded = false;
    bool showsBackfillActions = false;
    ColorScheme colorScheme = ColorScheme::light;

    friend bool operator==(const MessageBubbleInputs& a, const MessageBubbleInputs& b) {
        return a.message == b.message && a.messageIndex == b.messageIndex &&
               std::abs(a.contentWidth - b.contentWidth) < 0.5 && std::abs(a.fontSize - b.fontSize) < 0.5 &&
               a.isPending == b.isPending && a.isUserMessageExpanded == b.isUserMessageExpanded &&
               a.showsBackfillActions == b.showsBackfillActions && a.colorScheme == b.colorScheme;
    }
};

// What the bubble reports; the message list binds them to PanelState. Replaced on every update,
// never compared.
struct MessageBubbleActions {
    std::function<void(const QImage&)> onImageTap;
    std::function<void(const QUuid&)> onToggleUserMessageExpansion;
    std::function<void(const QUuid&)> onCopyAssistantMessage;
    std::function<void(const QString&)> onCopyContent;
    std::function<void(const QUuid&)> onBackfillAssistantMessage;
    std::function<void(const QString&)> onBackfillContent;
    std::function<void(const QUuid&, ChatMessage::AssistantFeedback)> onAssistantFeedback;
    std::function<void(const QUuid&)> onRetryAssistantMessage;
};
