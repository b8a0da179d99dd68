#include "markdown/AssistantSegmentChooser.h"

#include "markdown/AssistantMessageRenderCache.h"

#include <algorithm>

const QList<AssistantDisplaySegment>& AssistantSegmentChooser::assistantSegments(const QString& text, bool isPending) {
    m_table.update(text, isPending);
    if (!isPending) {
        if (m_source == Source::finished && text == m_finishedText)
            return chosen(Source::finished, m_finished, 0, 0);
        // A reply that ends as the text accumulator showed it keeps that parse: parsed again
        // whole, a reply of megabytes would hold the window at its end.
        std::optional<QList<AssistantDisplaySegment>> fromStream;
        if (m_source == Source::text)
            fromStream = m_text.finishedSegments(text);
        if (fromStream) {
            m_finished = std::move(*fromStream);
            AssistantMessageRenderCache::rememberDisplaySegments(text, m_finished);
        } else {
            m_finished = AssistantMessageRenderCache::displaySegments(text);
        }
        m_finishedText = text;
        return chosen(Source::finished, m_finished, 0, 0);
    }
    if (m_table.snapshot()) {
        const QList<AssistantDisplaySegment>& segments = m_table.currentSegments();
        return chosen(Source::table, segments, m_table.settledSegmentCount(), m_table.segmentEpoch());
    }
    m_text.update(text, true);
    return chosen(Source::text, m_text.segments(), m_text.settledSegmentCount(), m_text.segmentEpoch());
}

const QList<AssistantDisplaySegment>& AssistantSegmentChooser::chosen(Source source,
                                                                      const QList<AssistantDisplaySegment>& segments,
                                                                      qsizetype settled, int epoch) {
    // What the source settled last time is still there, as it was, while its epoch holds.
    const bool continues = source != Source::finished && source == m_source && epoch == m_epoch;
    m_unchanged = continues ? std::min(m_settled, segments.size()) : 0;
    m_source = source;
    m_epoch = epoch;
    m_settled = settled;
    return segments;
}
