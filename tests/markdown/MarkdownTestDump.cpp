/*
 * Turns parsed blocks and display segments into text of one item a line for assertions and golden
 * files. segments() prints a regular segment's blocks through blocks(), and wraps each special
 * segment in the MarkdownBlock of its kind so that every kind prints through canonicalText.
 */
#include "MarkdownTestDump.h"

namespace MarkdownTestDump {

QString blocks(const QList<MarkdownBlock>& list, const QString& indent) {
    QString out;
    for (const MarkdownBlock& block : list)
        out += indent + block.canonicalText() + QLatin1Char('\n');
    return out;
}

QString segments(const QList<AssistantDisplaySegment>& list, bool withIds) {
    QString out;
    for (const AssistantDisplaySegment& segment : list) {
        const QString lead = withIds ? segment.id + QLatin1Char(' ') : QString();
        switch (segment.kind) {
            case AssistantDisplaySegment::Kind::regular:
                // A regular segment takes a header line, then its blocks indented by two spaces.
                out += lead + QLatin1String("regular\n") + blocks(segment.blocks, QStringLiteral("  "));
                break;
            case AssistantDisplaySegment::Kind::code:
                // Rebuilding the block here makes a code segment print exactly as a parsed code
                // block does.
                out += lead + MarkdownBlock::code(segment.language, segment.text).canonicalText() + QLatin1Char('\n');
                break;
            case AssistantDisplaySegment::Kind::copyBody:
                out += lead + MarkdownBlock::copyBody(segment.text).canonicalText() + QLatin1Char('\n');
                break;
            case AssistantDisplaySegment::Kind::table:
                out += lead + MarkdownBlock::makeTable(segment.table).canonicalText() + QLatin1Char('\n');
                break;
        }
    }
    return out;
}

QString segmentIds(const QList<AssistantDisplaySegment>& list) {
    QStringList ids;
    for (const AssistantDisplaySegment& segment : list)
        ids.append(segment.id);
    // Ids are joined by single spaces, the form tests compare against, such as "regular-0
    // special-0".
    return ids.join(QLatin1Char(' '));
}

QString repeatedTo(qsizetype length, const std::function<QString(int)>& unit) {
    QString text;
    // Stops once the text is at least length characters long, so the last unit may overshoot; a
    // length of 0 or less gives an empty text.
    for (int n = 0; text.size() < length; ++n)
        text += unit(n);
    return text;
}

}  // namespace MarkdownTestDump
