#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/MarkdownBlock.h"
#include "markdown/StyledText.h"

// About how many bytes a cached value takes: its texts (two bytes a character) and its lists'
// items. What the caches weigh their entries by; shared copies are counted as if apart.
namespace CachedBytes {

inline qsizetype of(const QString& text) {
    return text.size() * qsizetype(sizeof(QChar));
}

inline qsizetype of(const QStringList& texts) {
    qsizetype bytes = texts.size() * qsizetype(sizeof(QString));
    for (const QString& text : texts)
        bytes += of(text);
    return bytes;
}

inline qsizetype of(const MarkdownTableData& table) {
    qsizetype bytes = of(table.headers) + table.alignments.size() * qsizetype(sizeof(MarkdownTableColumnAlignment));
    for (const QStringList& row : table.rows)
        bytes += qsizetype(sizeof(QStringList)) + of(row);
    return bytes;
}

inline qsizetype of(const MarkdownBlock& block) {
    return qsizetype(sizeof(MarkdownBlock)) + of(block.text) + of(block.items) + of(block.table) +
           (block.language ? of(*block.language) : 0);
}

inline qsizetype of(const QList<MarkdownBlock>& blocks) {
    qsizetype bytes = 0;
    for (const MarkdownBlock& block : blocks)
        bytes += of(block);
    return bytes;
}

inline qsizetype of(const QList<AssistantDisplaySegment>& segments) {
    qsizetype bytes = 0;
    for (const AssistantDisplaySegment& segment : segments)
        bytes += qsizetype(sizeof(AssistantDisplaySegment)) + of(segment.id) + of(segment.blocks) +
                 (segment.language ? of(*segment.language) : 0) + of(segment.text) + of(segment.table);
    return bytes;
}

inline qsizetype of(const StyledText& text) {
    return of(text.string()) + text.runs().size() * qsizetype(sizeof(StyledTextRun));
}

// The functions the caches take.
inline qsizetype ofBlocks(const QList<MarkdownBlock>& blocks) {
    return of(blocks);
}
inline qsizetype ofSegments(const QList<AssistantDisplaySegment>& segments) {
    return of(segments);
}
inline qsizetype ofStyledText(const StyledText& text) {
    return of(text);
}

}  // namespace CachedBytes
