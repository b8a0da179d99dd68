#pragma once

#include "config/SchemeColor.h"

// The text colours of replies, resolved against the scheme they are drawn in.
namespace ConversationColors {

const SchemeColor& conversationPrimaryText();
const SchemeColor& conversationStrongText();
const SchemeColor& conversationSecondaryText();
const SchemeColor& conversationErrorText();
const SchemeColor& conversationDivider();
const SchemeColor& conversationCodeBackground();
// Behind the chat surface, the message list and the history sidebar; opaque.
const SchemeColor& chatSurfaceBackground();

// The base colour in sRGB, blended 18 % toward white (dark) or black (light), with
// its alpha raised by 0.08 (at most 1): the colour of headings.
QColor emphasizedColor(ColorScheme scheme, const QColor& base);

}  // namespace ConversationColors
