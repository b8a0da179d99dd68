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
    // `isPending` is true while the reply is still being received.
    QList<AssistantDisplaySegment> assistantSegments(const QString& text, bool isPending);

    const StreamingTableAccumulator& tableAccumulator() const { return m_table; }
    const StreamingTextAccumulator& textAccumulator() const { return m_text; }

private:
    StreamingTableAccumulator m_table;
    StreamingTextAccumulator m_text;
};
