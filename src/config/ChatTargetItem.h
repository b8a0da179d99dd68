#pragma once

#include <QString>

// One row of the chat-target picker.
struct ChatTargetItem {
    QString id;  // an agent id or a model-target id
    QString title;
    bool isOpenClaw = false;

    friend bool operator==(const ChatTargetItem&, const ChatTargetItem&) = default;
};
