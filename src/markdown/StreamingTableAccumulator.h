#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/IncrementalSegmenter.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/MarkdownTableData.h"

#include <QList>
#include <QString>
#include <optional>

// Recognises the first table of a streaming reply line by line, so that the
// table shows as a native table from its header line on and its columns widen
// (never narrow) as rows arrive. The text before and after the table goes to
// the block parser with the streaming repairs. One per message bubble; GUI
// thread only (it measures text with the application's fonts).
class StreamingTableAccumulator {
public:
    enum class Phase { beforeTable, expectingSeparator, inTable, afterTable };

    struct Snapshot {
        QString preTableText;
        MarkdownTableData table;
        QString postTableText;
        QList<qreal> columnWidths;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // Feeds the message's whole current text.
    void update(const QString& text, bool isStreaming);

    const std::optional<Snapshot>& snapshot() const { return m_snapshot; }
    int visibleRevision() const { return m_visibleRevision; }
    Phase phase() const { return m_phase; }
    const QList<qreal>& columnWidths() const { return m_columnWidths; }

    // The segments of the current snapshot, built once per revision.
    // Precondition: snapshot() is present.
    const QList<AssistantDisplaySegment>& currentSegments();
    // How many leading segments of currentSegments() stay as they are while the text grows, as
    // long as segmentEpoch() stays the same.
    qsizetype settledSegmentCount() const { return m_segments.settledCount(); }
    int segmentEpoch() const { return m_segments.epoch(); }

    // The pre-table segments, one segment "special-streaming-table" and the
    // post-table segments, the latter with the id prefix "post-" so that ids
    // stay unique within the reply.
    static QList<AssistantDisplaySegment> segments(const Snapshot& snapshot);

    static bool isTableRowLine(QStringView line);
    static QStringList splitTableCells(QStringView line);
    static bool isTableSeparatorLine(QStringView line);
    static QList<MarkdownTableColumnAlignment> parseTableAlignments(QStringView line, qsizetype count);
    static bool startsWithPipe(QStringView line);
    // The width in points that a cell asks of its column.
    static qreal headerCellWidth(const QString& text);
    static qreal bodyCellWidth(const QString& text);

private:
    void resetStreamingTable(bool keepSourceText);
    void ingestTableDelta(QStringView delta);
    void completeLine(const QString& line);
    bool beginTableHeader(const QString& line);
    void handleSeparatorLine(const QString& line);
    void handleTableRowLine(const QString& line);
    void abortTableCandidate(const QString& line);
    void appendPreTableLine(const QString& line);
    // A table row inside a code fence or a copy block is text, not a table.
    bool insideCodeOrCopy() const;
    void appendPostTableLine(const QString& line);
    void rebuildTableSnapshot();
    void setTableSnapshot(const std::optional<Snapshot>& snapshot);
    static void widenColumnWidths(QList<qreal>& widths, const QStringList& cells);
    void buildSegments(const Snapshot& snapshot);

    std::optional<Snapshot> m_snapshot;
    int m_visibleRevision = 0;
    QString m_sourceText;
    Phase m_phase = Phase::beforeTable;
    QStringList m_preTableLines;
    // Whether a line came after the table: the lines themselves are in m_postTableText (kept one
    // by one too, a reply of small tables kept 130,000 strings, some 10 MB, for nothing).
    bool m_hasPostTableLines = false;
    QString m_pendingLine;
    std::optional<QString> m_headerLine;
    QStringList m_headers;
    QList<MarkdownTableColumnAlignment> m_alignments;
    QList<QStringList> m_rows;
    QList<qreal> m_columnWidths;
    MarkdownBlockParser::FenceTracker m_preFence;  // over the pre-table lines
    bool m_preInCopy = false;

    // Speed only: the post-table lines joined as they arrive; the pre-table
    // lines joined, and the pre-table text, which no longer changes once the
    // table has begun, with its segments; the post-table text, which only
    // grows, parsed and grouped from its last settled block on; and the
    // segments, kept in one list that changes at its end.
    QString m_postTableText;
    QString m_joinedPreText;
    qsizetype m_joinedPreLines = -1;
    QString m_preText;
    QList<AssistantDisplaySegment> m_preSegments;
    IncrementalSegmenter m_post{true, QStringLiteral("post-")};
    QString m_lastPostText;
    SettlingSegmentList m_segments;
    int m_segmentsRevision = -1;
    bool m_segmentsStale = true;
    bool m_segmentsTableSettled = false;
    qsizetype m_segmentsPostClosed = 0;
    int m_segmentsPostRestarts = 0;
};
