#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/IncrementalSegmenter.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

// Cuts a growing reply into a stable part, parsed as finished text, and a
// tail, parsed with the streaming repairs, and fuses their segments at the
// seam. One per message bubble; GUI thread only.
//
// Tail segments carry the id prefix "tail-", so that every id is unique within
// the reply (selection is keyed by segment ids). Only complete lines (ended by
// a newline) can become stable: the line still arriving stays in the tail, so
// the stable part changes only when a new safe line is complete. The split is
// kept from one update to the next and extended over the new lines only.
class StreamingTextAccumulator {
public:
    // Feeds the message's whole current text; then read segments().
    void update(const QString& text, bool isStreaming);
    // The display segments of the finished reply `text`, as AssistantDisplaySegment::segments of
    // its finished parse gives them, made from this stream's parse: the stable part was parsed as
    // finished text, and its settled blocks stay as they are when `text` continues it, so only
    // what follows them is parsed. Then the accumulator starts afresh. Nothing when it holds no
    // stream.
    std::optional<QList<AssistantDisplaySegment>> finishedSegments(const QString& text);

    const QList<AssistantDisplaySegment>& segments() const { return m_segments.segments(); }
    // How many leading segments of segments() stay as they are while the text grows, as long as
    // segmentEpoch() stays the same.
    qsizetype settledSegmentCount() const { return m_segments.settledCount(); }
    int segmentEpoch() const { return m_segments.epoch(); }
    const QString& sourceText() const { return m_sourceText; }
    QString stableText() const { return m_stableSource.left(m_stableLength); }
    const QString& tailText() const { return m_tailText; }
    const QList<AssistantDisplaySegment>& tailSegments() const { return m_tailSegments; }

    // The stable part ends after the last blank line, heading, divider, quote
    // line, list item or closing fence outside an open fence or copy block,
    // among the lines that a newline ends, where the next line does not
    // continue the block before.
    static std::pair<QString, QString> splitStableAndTail(const QString& text);
    static bool isSafeSplitLine(QStringView line);
    static QList<AssistantDisplaySegment> mergeStableAndTailSegments(const QList<AssistantDisplaySegment>& stable,
                                                                     const QList<AssistantDisplaySegment>& tail);

private:
    // Where a scan of complete lines stands: lines before `scanned` are read.
    // A split point after a quote line, after a list item or a fence closed in
    // it, or after a blank line is held until the next line shows that it does
    // not continue the block before (a quote line, an indented line, a lazy
    // continuation line); the stable part never ends inside a copy block.
    struct SplitScan {
        enum class Hold { none, quote, item, blank };

        qsizetype scanned = 0;  // offset of the first line not yet read
        qsizetype split = 0;    // offset where the tail begins (0: nothing stable)
        bool inFence = false;
        bool inCopy = false;
        bool inList = false;  // the lines since the last list item may belong to it
        bool previousBlank = false;
        Hold hold = Hold::none;
        qsizetype held = 0;  // the held split point

        void advance(QStringView text);
        // Where the tail of `text` begins, the line still arriving considered.
        qsizetype tailStart(QStringView text) const;

    private:
        bool readCopyTags(QStringView line);
        void resolveHold(QStringView line, bool startsBlock);
        void holdAt(qsizetype position, Hold kind);
    };

    void clearParts();

    // The segments in one list that changes at its end: those the stable part's settled blocks
    // close stay, the rest (the stable part's last ones fused with the tail's) is made again.
    SettlingSegmentList m_segments;
    qsizetype m_segmentsStableClosed = 0;
    int m_segmentsStableRestarts = -1;
    QString m_sourceText;
    // The stable part is m_stableSource[0, m_stableLength): a received text, read in place.
    QString m_stableSource;
    qsizetype m_stableLength = 0;
    QString m_tailText;
    QList<AssistantDisplaySegment> m_tailSegments;
    SplitScan m_scan;
    IncrementalSegmenter m_stable{false, QString()};
};
