#include "markdown/AssistantSegmentChooser.h"

#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/IncrementalSegmenter.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/ParseStretches.h"

#include <algorithm>
#include <optional>

namespace {

// Finished texts longer than this that streamed with a table are parsed and grouped a stretch at
// a time.
constexpr qsizetype kSteppedText = ParseStretches::characters(128 * 1024);
constexpr qsizetype kStepCharacters = ParseStretches::characters(64 * 1024);

// The segments of the finished reply `text`, as AssistantDisplaySegment::segments of its finished
// parse gives them, parsed and grouped about a stretch at a time, each segment as it closes
// sharing what the stream showed of it (`streamed`): parsed whole, a reply of tens of thousands
// of small parts held all its blocks and a second copy of all its texts and cells at once, some
// 60 MB, beside the display of its stream still shown. Nothing when a stretch settles nothing (a
// block longer than a stretch, such as one long table): the whole text's parse reads such a
// block in pieces of its own, which a stretch's parse does not.
std::optional<QList<AssistantDisplaySegment>> finishedInSteps(const QString& text,
                                                              const QList<AssistantDisplaySegment>& streamed) {
    const QString normalized = MarkdownBlockParser::normalizedLineEnds(text);
    IncrementalSegmenter segmenter(false, QString());
    std::optional<AssistantDisplaySegment::AlikeSharing> sharing(streamed);
    QList<AssistantDisplaySegment> segments;
    int restarts = segmenter.restarts();
    const auto takeClosed = [&] {
        // A whole-text rule met later (a reference definition) groups every block again.
        if (segmenter.restarts() != restarts) {
            restarts = segmenter.restarts();
            segments.clear();
            sharing.emplace(streamed);
        }
        for (AssistantDisplaySegment& segment : segmenter.takeClosedSegments()) {
            sharing->share(segment);
            segments.append(std::move(segment));
        }
    };
    // Each stretch ends with a line, as the block parser's own steps do, and the last is at most
    // two long.
    qsizetype length = 0;
    while (normalized.size() - length > 2 * kStepCharacters) {
        const qsizetype lineEnd = normalized.indexOf(QLatin1Char('\n'), length + kStepCharacters);
        if (lineEnd < 0 || lineEnd + 1 >= normalized.size())
            return std::nullopt;
        const qsizetype settled = segmenter.settledLength();
        segmenter.update(normalized, lineEnd + 1);
        takeClosed();
        length = lineEnd + 1;
        if (segmenter.settledLength() <= settled)
            return std::nullopt;
    }
    segmenter.update(normalized);
    takeClosed();
    for (AssistantDisplaySegment segment : segmenter.openSegments()) {
        sharing->share(segment);
        segments.append(std::move(segment));
    }
    // Grown a segment at a time, the list may hold room for as many again.
    segments.squeeze();
    return segments;
}

}  // namespace

const QList<AssistantDisplaySegment>& AssistantSegmentChooser::assistantSegments(const QString& text, bool isPending) {
    // What the stream showed last, before the accumulators move on (a shallow copy).
    const QList<AssistantDisplaySegment> streamed =
        !isPending && m_source == Source::table && m_table.snapshot() ? m_table.currentSegments()
                                                                      : QList<AssistantDisplaySegment>();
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
        } else if (std::optional<QList<AssistantDisplaySegment>> stepped;
                   !streamed.isEmpty() && text.size() > kSteppedText &&
                   (stepped = finishedInSteps(text, streamed))) {
            // (A reply opened whole has no stream to share with: the whole text's parse, which
            // reads it in pieces of its own, is the quicker there.)
            m_finished = std::move(*stepped);
        } else {
            m_finished = AssistantMessageRenderCache::displaySegments(text);
            // Parsed again whole, the parts the stream had shown as they are take its texts and
            // cells, rather than keep a second copy of them while both are on hand.
            AssistantDisplaySegment::shareAlike(m_finished, streamed);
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
