#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/MarkdownBlock.h"

// The parsed blocks and display segments of finished replies, keyed by the
// exact text. Thread-safe: the views read them on the GUI thread while the
// conversation's pre-render fills them on a worker thread. 400 entries each, and
// at most 2 MiB of texts each.
namespace AssistantMessageRenderCache {

QList<MarkdownBlock> markdownBlocks(const QString& text);
QList<AssistantDisplaySegment> displaySegments(const QString& text);
// Keeps segments made otherwise (from a stream's parse) as displaySegments(text) would give them.
void rememberDisplaySegments(const QString& text, const QList<AssistantDisplaySegment>& segments);

}  // namespace AssistantMessageRenderCache
