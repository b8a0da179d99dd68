#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/IncrementalBlockParser.h"

#include <QList>
#include <QString>

#include <utility>

// The display segments of a text that grows at its end, made as its blocks settle: a segment
// that settled blocks close is made once and kept, the ones after it are made again at every
// update. closedSegments() then openSegments() are AssistantDisplaySegment::segments of the whole
// text's blocks. One per growing text; GUI thread only.
class IncrementalSegmenter {
public:
    IncrementalSegmenter(bool isStreaming, const QString& idPrefix);

    void update(const QString& text);
    // The same for source[0, length), read in place (see IncrementalBlockParser).
    void update(const QString& source, qsizetype length);
    void reset();

    // They only grow while restarts() stays the same: each one stays as it is.
    const QList<AssistantDisplaySegment>& closedSegments() const { return m_grouping.closed; }
    const QList<AssistantDisplaySegment>& openSegments() const { return m_open; }
    int restarts() const { return m_restarts; }
    // Hands over the segments closed so far: closedSegments() then holds only those closed after
    // (until a restart, which closes them all again).
    QList<AssistantDisplaySegment> takeClosedSegments() { return std::exchange(m_grouping.closed, {}); }
    // Characters of the last text that lie before the settled blocks' end.
    qsizetype settledLength() const { return m_parser.settledLength(); }

private:
    void restartGrouping();
    void segmentParsed();

    IncrementalBlockParser m_parser;
    AssistantDisplaySegment::Grouping m_grouping;  // over the settled blocks
    qsizetype m_grouped = 0;
    int m_parserRestarts = 0;
    int m_restarts = 0;
    QList<AssistantDisplaySegment> m_open;
};

// A reply's segments in one list changed in place from update to update, so that an update costs
// what changed, not what the list holds: its first settledCount() segments stay as they are while
// epoch() stays the same, the ones after them are replaced at every update.
class SettlingSegmentList {
public:
    const QList<AssistantDisplaySegment>& segments() const { return m_list; }
    qsizetype settledCount() const { return m_settled; }
    int epoch() const { return m_epoch; }

    // Empties the list: what was settled no longer holds.
    void restart();
    // Drops the segments that were not settled; then the settled ones are appended, then the others.
    void beginUpdate();
    void appendSettled(const QList<AssistantDisplaySegment>& segments, qsizetype from = 0);
    void appendSettled(const AssistantDisplaySegment& segment);
    void appendUnsettled(const QList<AssistantDisplaySegment>& segments, qsizetype from = 0);
    void appendUnsettled(const AssistantDisplaySegment& segment);

private:
    QList<AssistantDisplaySegment> m_list;
    qsizetype m_settled = 0;
    int m_epoch = 0;
};
