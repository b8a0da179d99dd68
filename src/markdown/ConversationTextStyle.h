#pragma once

#include "markdown/ConversationColor.h"
#include "markdown/ConversationFont.h"
#include "markdown/ConversationParagraphStyle.h"

#include <QString>
#include <optional>

// The attributes of one run of styled conversation text.
struct ConversationTextStyle {
    ConversationFont font;
    ConversationColor color;
    ConversationParagraphStyle paragraph;
    std::optional<ConversationColor> background;
    bool underline = false;
    bool strikethrough = false;
    QString link;  // empty: no link

    friend bool operator==(const ConversationTextStyle&, const ConversationTextStyle&) = default;
};
