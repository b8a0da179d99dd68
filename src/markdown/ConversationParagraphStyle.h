#pragma once

#include <QtGlobal>

// The paragraph style of conversation text: always word-wrapped and left
// aligned, with four distances in points. The first line starts at
// firstLineHeadIndent, the others at headIndent.
struct ConversationParagraphStyle {
    qreal lineSpacing = 0;
    qreal paragraphSpacing = 0;
    qreal firstLineHeadIndent = 0;
    qreal headIndent = 0;

    friend bool operator==(const ConversationParagraphStyle&, const ConversationParagraphStyle&) = default;
};
