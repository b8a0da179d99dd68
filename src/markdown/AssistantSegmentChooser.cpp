#include "markdown/AssistantSegmentChooser.h"

#include "markdown/AssistantMessageRenderCache.h"

QList<AssistantDisplaySegment> AssistantSegmentChooser::assistantSegments(const QString& text, bool isPending) {
    m_table.update(text, isPending);
    if (!isPending)
        return AssistantMessageRenderCache::displaySegments(text);
    if (m_table.snapshot())
        return m_table.currentSegments();
    m_text.update(text, true);
    return m_text.segments();
}
