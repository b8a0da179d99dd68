#pragma once

#include <qnamespace.h>
#include <QtGlobal>

// The paragraph style of conversation text: always word-wrapped, with four
// distances in points. The first line starts at firstLineHeadIndent, the
// others at headIndent. Left aligned, except the cells of a reply table, which
// take their column's alignment.
struct ConversationParagraphStyle {
    qreal lineSpacing = 0;
    qreal paragraphSpacing = 0;
    qreal firstLineHeadIndent = 0;
    qreal headIndent = 0;
    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    Qt::Alignment alignment = Qt::AlignLeft;

    friend bool operator==(const ConversationParagraphStyle&, const ConversationParagraphStyle&) = default;
};
