/*
 * Memoizes parsing of reply text. One process-wide cache maps text to parsed blocks and another
 * maps text to display segments; each is created on first use.
 */
#include "markdown/AssistantMessageRenderCache.h"

#include "markdown/CachedBytes.h"
#include "markdown/EvictingCache.h"
#include "markdown/MarkdownBlockParser.h"

namespace {

EvictingCache<QList<MarkdownBlock>>& blocksCache() {
    static EvictingCache<QList<MarkdownBlock>> cache(400, CachedBytes::ofBlocks);
    return cache;
}

EvictingCache<QList<AssistantDisplaySegment>>& segmentsCache() {
    static EvictingCache<QList<AssistantDisplaySegment>> cache(400, CachedBytes::ofSegments);
    return cache;
}

}  // namespace

namespace AssistantMessageRenderCache {

QList<MarkdownBlock> markdownBlocks(const QString& text) {
    if (std::optional<QList<MarkdownBlock>> cached = blocksCache().value(text))
        return *cached;
    // On a miss the text is parsed and stored under itself, so the next call with the same text
    // skips parsing.
    QList<MarkdownBlock> blocks = MarkdownBlockParser::parse(text, false);
    blocksCache().insert(text, blocks);
    return blocks;
}

QList<AssistantDisplaySegment> displaySegments(const QString& text) {
    if (std::optional<QList<AssistantDisplaySegment>> cached = segmentsCache().value(text))
        return *cached;
    // Segments are built through markdownBlocks(), so a segments miss can still reuse cached
    // blocks.
    QList<AssistantDisplaySegment> segments = AssistantDisplaySegment::segments(markdownBlocks(text));
    segmentsCache().insert(text, segments);
    return segments;
}

void rememberDisplaySegments(const QString& text, const QList<AssistantDisplaySegment>& segments) {
    // Stores segments built elsewhere for this text, so a later displaySegments() call can return
    // them without parsing.
    segmentsCache().insert(text, segments);
}

}  // namespace AssistantMessageRenderCache
