#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/StreamingTableAccumulator.h"
#include "markdown/StreamingTextAccumulator.h"

// Chooses the display segments of one assistant message for its bubble: a
// finished reply from the render cache; a streaming reply from the table
// accumulator once a table shows, otherwise from the text accumulator. One per
// message bubble; GUI thread only.
class AssistantSegmentChooser {
public:
    // `isPending` is true while the reply is still being received. The list stays valid until
    // the next call; a streaming reply's list changes in place, at its end.
    const QList<AssistantDisplaySegment>& assistantSegments(const QString& text, bool isPending);
    // How many leading segments of the last result are those of the result before, unchanged:
    // a view updates from there on. Zero after a change of source or a fresh start.
    qsizetype unchangedCount() const { return m_unchanged; }

    const StreamingTableAccumulator& tableAccumulator() const { return m_table; }
    const StreamingTextAccumulator& textAccumulator() const { return m_text; }

private:
    enum class Source { none, finished, table, text };

    const QList<AssistantDisplaySegment>& chosen(Source source, const QList<AssistantDisplaySegment>& segments,
                                                 qsizetype settled, int epoch);

    StreamingTableAccumulator m_table;
    StreamingTextAccumulator m_text;
    QList<AssistantDisplaySegment> m_finished;
    QString m_finishedText;  // the text m_finished shows
    Source m_source = Source::none;
    int m_epoch = 0;
    qsizetype m_settled = 0;
    qsizetype m_unchanged = 0;
};
