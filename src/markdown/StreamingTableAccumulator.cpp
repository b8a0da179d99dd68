/*
 * Follows a streaming reply's text as it grows and pulls out the one markdown table it contains,
 * so the table can be shown with its rows and column widths before the reply ends. update() feeds
 * only the newly arrived characters into a line state machine (before the table, waiting for the
 * separator, in the table, after it); each complete line moves that state, while the last
 * unfinished line stays pending. rebuildTableSnapshot() then folds the pending line into copies of
 * that state and publishes a Snapshot of pre-table text, table data, post-table text and widths,
 * bumping a revision only when it changes. currentSegments() turns the snapshot into display
 * segments and redoes only the parts that can still change.
 */
#include "markdown/StreamingTableAccumulator.h"

#include "config/AppFont.h"
#include "markdown/AssistantCopyMarkup.h"
#include "markdown/MarkdownBlockParser.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Tabs and Unicode space separators only, so cell trimming keeps other whitespace characters.
bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontal(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

// The line trimmed, without spaces, without a leading and a trailing "|", split at "|".
QStringList separatorCells(QStringView line) {
    // Spaces are removed before the outer pipes, so "| :-- | --: |" yields the chunks ":--" and
    // "--:".
    QString compact = line.trimmed().toString();
    compact.remove(QLatin1Char(' '));
    if (compact.startsWith(QLatin1Char('|')))
        compact.remove(0, 1);
    if (compact.endsWith(QLatin1Char('|')))
        compact.chop(1);
    return compact.split(QLatin1Char('|'));
}

bool isBlank(QStringView text) {
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool hasNonEmpty(const QStringList& cells) {
    return std::any_of(cells.begin(), cells.end(), [](const QString& cell) { return !cell.isEmpty(); });
}

qreal cellWidth(const QString& text, const QFont& font) {
    // An empty cell takes a fixed 40, the same starting width that widenColumnWidths gives a
    // column first seen in a body row.
    if (text.isEmpty())
        return 40;
    const QFontMetricsF metrics(font);
    // Wrapping at 360 caps the measured text at that width; for example, a text measuring 123.4
    // wide gives ceil(123.4) + 20 = 144.
    const QRectF box = metrics.boundingRect(QRectF(0, 0, 360, 1e7), Qt::TextWordWrap, text);
    return std::ceil(box.width()) + 20;
}

// A "|" right after a backslash belongs to its cell, as the finished table reads it.
bool isCellBreak(QStringView text, qsizetype i) {
    return text[i] == QLatin1Char('|') && (i == 0 || text[i - 1] != QLatin1Char('\\'));
}

}  // namespace

bool StreamingTableAccumulator::isTableRowLine(QStringView line) {
    const QStringView t = line.trimmed();
    int breaks = 0;
    // The scan stops at the second unescaped pipe: "a | b" has one break and is not a row, while
    // "| a | b" has two and is.
    for (qsizetype i = 0; i < t.size() && breaks < 2; ++i) {
        if (isCellBreak(t, i))
            ++breaks;
    }
    return breaks >= 2;
}

QStringList StreamingTableAccumulator::splitTableCells(QStringView line) {
    QStringView t = line.trimmed();
    // Lines without a leading pipe give no cells, so a header or pending row must begin with "|"
    // even though isTableRowLine does not require it.
    if (!t.startsWith(QLatin1Char('|')))
        return {};
    t = t.mid(1);
    // A final pipe is dropped only when unescaped. For "| a | b\|c |" the remaining " a | b\|c "
    // breaks only at index 3, giving the cells "a" and "b|c".
    if (!t.isEmpty() && isCellBreak(t, t.size() - 1))
        t.chop(1);
    QStringList cells;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= t.size(); ++i) {
        if (i < t.size() && !isCellBreak(t, i))
            continue;
        QString cell = trimmedHorizontal(t.mid(begin, i - begin));
        cell.replace(QLatin1String("\\|"), QLatin1String("|"));
        cells.append(cell);
        begin = i + 1;
    }
    return cells;
}

bool StreamingTableAccumulator::isTableSeparatorLine(QStringView line) {
    QString compact = line.trimmed().toString();
    compact.remove(QLatin1Char(' '));
    // A compact line of four characters or fewer ("|--|") is rejected before the chunks are
    // checked; "|---|" is the shortest that passes.
    if (!compact.startsWith(QLatin1Char('|')) || compact.size() <= 4)
        return false;
    const QStringList chunks = separatorCells(line);
    return std::all_of(chunks.begin(), chunks.end(), [](const QString& chunk) {
        const bool onlyMarks = std::all_of(chunk.begin(), chunk.end(),
                                           [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char(':'); });
        // Every chunk needs at least one dash, so an empty chunk such as the middle of
        // "|---||---|" fails the whole line.
        return onlyMarks && chunk.contains(QLatin1Char('-'));
    });
}

QList<MarkdownTableColumnAlignment> StreamingTableAccumulator::parseTableAlignments(QStringView line, qsizetype count) {
    QList<MarkdownTableColumnAlignment> result;
    for (const QString& chunk : separatorCells(line)) {
        // ":-:" is centre, "--:" is right, and ":--" or "---" is left. With a count of 3,
        // "|:-:|--:|" gives centre, right, left.
        if (chunk.startsWith(QLatin1Char(':')) && chunk.endsWith(QLatin1Char(':')))
            result.append(MarkdownTableColumnAlignment::center);
        else if (chunk.endsWith(QLatin1Char(':')))
            result.append(MarkdownTableColumnAlignment::right);
        else
            result.append(MarkdownTableColumnAlignment::left);
    }
    while (result.size() < count)
        result.append(MarkdownTableColumnAlignment::left);
    // Extra chunks beyond the header count are cut off, and a negative count gives an empty list.
    return result.mid(0, std::max<qsizetype>(count, 0));
}

bool StreamingTableAccumulator::startsWithPipe(QStringView line) {
    const QStringView t = line.trimmed();
    return !t.isEmpty() && t.startsWith(QLatin1Char('|'));
}

qreal StreamingTableAccumulator::headerCellWidth(const QString& text) {
    return cellWidth(text, AppFont::systemFont(13, QFont::DemiBold));
}

qreal StreamingTableAccumulator::bodyCellWidth(const QString& text) {
    return cellWidth(text, AppFont::systemFont(14));
}

void StreamingTableAccumulator::widenColumnWidths(QList<qreal>& widths, const QStringList& cells) {
    if (cells.isEmpty())
        return;
    // Rows wider than the header add columns at 40. Widths only ever grow: each column keeps the
    // widest cell seen so far.
    while (widths.size() < cells.size())
        widths.append(40);
    for (qsizetype i = 0; i < cells.size(); ++i)
        widths[i] = std::max(widths[i], bodyCellWidth(cells[i]));
}

void StreamingTableAccumulator::update(const QString& rawText, bool isStreaming) {
    QString text = rawText;
    // Normalising CRLF first keeps the comparison with m_sourceText and the prefix test below
    // stable; a lone carriage return is dropped later, in ingestTableDelta.
    if (text.contains(QLatin1Char('\r')))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!isStreaming || text.isEmpty()) {
        // A finished or empty reply leaves no streaming table. The source text is kept only for an
        // empty streaming reply, and in that case it is empty anyway.
        resetStreamingTable(isStreaming && text.isEmpty());
        return;
    }
    if (text == m_sourceText)
        return;
    // Only an extension of the text already seen is ingested as a delta. Any other change, such as
    // an edited or restarted reply, resets the state and reparses the whole text.
    if (!m_sourceText.isEmpty() && text.startsWith(m_sourceText)) {
        ingestTableDelta(QStringView(text).mid(m_sourceText.size()));
    } else {
        resetStreamingTable(true);
        ingestTableDelta(text);
    }
    m_sourceText = text;
    // The snapshot is rebuilt even when no line was completed, because the pending partial line is
    // shown too.
    rebuildTableSnapshot();
}

void StreamingTableAccumulator::resetStreamingTable(bool keepSourceText) {
    m_phase = Phase::beforeTable;
    m_preTableLines.clear();
    m_hasPostTableLines = false;
    m_pendingLine.clear();
    m_headerLine.reset();
    m_headers.clear();
    m_alignments.clear();
    m_rows.clear();
    m_columnWidths.clear();
    m_preFence = MarkdownBlockParser::FenceTracker();
    m_preInCopy = false;
    // -1 never equals a line count, so the pre-table lines are joined again on the next snapshot;
    // m_segmentsRevision = -1 likewise forces currentSegments to rebuild.
    m_joinedPreLines = -1;
    setTableSnapshot(std::nullopt);
    m_segmentsRevision = -1;
    if (!keepSourceText)
        m_sourceText.clear();
    m_postTableText.clear();
    m_post.reset();
    m_lastPostText.clear();
    m_segmentsStale = true;
    // What the segments were made of goes too: a finished reply of tens of thousands of parts
    // kept its streamed segments here beside those it was then shown with.
    m_segments.restart();
    m_preText.clear();
    m_preSegments.clear();
    m_joinedPreText.clear();
}

void StreamingTableAccumulator::ingestTableDelta(QStringView delta) {
    // Characters after the last newline stay in m_pendingLine across calls, so a line split over
    // several deltas is completed only once its newline arrives.
    for (QChar c : delta) {
        if (c == QLatin1Char('\r'))
            continue;
        if (c != QLatin1Char('\n')) {
            m_pendingLine.append(c);
            continue;
        }
        completeLine(m_pendingLine);
        m_pendingLine.clear();
    }
}

void StreamingTableAccumulator::completeLine(const QString& line) {
    switch (m_phase) {
        case Phase::beforeTable:
            // A line that looks like a table row inside an open code fence or copy block stays
            // ordinary pre-table text.
            if (insideCodeOrCopy() || !beginTableHeader(line))
                appendPreTableLine(line);
            break;
        case Phase::expectingSeparator:
            handleSeparatorLine(line);
            break;
        case Phase::inTable:
            handleTableRowLine(line);
            break;
        case Phase::afterTable:
            appendPostTableLine(line);
            break;
    }
}

void StreamingTableAccumulator::appendPreTableLine(const QString& line) {
    m_preTableLines.append(line);
    m_joinedPreLines = -1;
    // The fence and copy state are fed only by lines that end up before the table, including a
    // header line that is given back by abortTableCandidate.
    m_preFence.feed(line);
    m_preInCopy = AssistantCopyMarkup::copyBlockOpenAfter(line, m_preInCopy);
}

bool StreamingTableAccumulator::insideCodeOrCopy() const {
    return m_preFence.isOpen() || m_preInCopy;
}

void StreamingTableAccumulator::appendPostTableLine(const QString& line) {
    if (m_hasPostTableLines)
        m_postTableText.append(QLatin1Char('\n'));
    m_postTableText.append(line);
    m_hasPostTableLines = true;
}

bool StreamingTableAccumulator::beginTableHeader(const QString& line) {
    if (!isTableRowLine(line))
        return false;
    const QStringList cells = splitTableCells(line);
    if (cells.isEmpty())
        return false;
    m_headerLine = line;
    m_headers = cells;
    m_alignments = QList<MarkdownTableColumnAlignment>(cells.size(), MarkdownTableColumnAlignment::left);
    m_rows.clear();
    m_columnWidths.clear();
    for (const QString& cell : cells)
        m_columnWidths.append(headerCellWidth(cell));
    m_phase = Phase::expectingSeparator;
    return true;
}

void StreamingTableAccumulator::handleSeparatorLine(const QString& line) {
    // Blank lines between the header and its separator are skipped and the header stays a
    // candidate.
    if (line.trimmed().isEmpty())
        return;
    if (isTableSeparatorLine(line)) {
        m_alignments = parseTableAlignments(line, m_headers.size());
        m_phase = Phase::inTable;
        return;
    }
    // A row right after the header, with no separator, still makes a table; its alignments stay
    // all left.
    if (isTableRowLine(line)) {
        const QStringList cells = splitTableCells(line);
        if (hasNonEmpty(cells)) {
            m_rows.append(cells);
            widenColumnWidths(m_columnWidths, cells);
            m_phase = Phase::inTable;
            return;
        }
    }
    // Anything else means the header was not a table: both lines go back into the pre-table text,
    // in their original order.
    abortTableCandidate(line);
}

void StreamingTableAccumulator::abortTableCandidate(const QString& line) {
    if (m_headerLine)
        appendPreTableLine(*m_headerLine);
    appendPreTableLine(line);
    m_headerLine.reset();
    m_headers.clear();
    m_alignments.clear();
    m_rows.clear();
    m_phase = Phase::beforeTable;
}

void StreamingTableAccumulator::handleTableRowLine(const QString& line) {
    // The first blank or non-row line ends the table for good. It and every later line become
    // post-table text, so a second table is never collected as a table.
    if (!line.trimmed().isEmpty() && isTableRowLine(line)) {
        const QStringList cells = splitTableCells(line);
        if (hasNonEmpty(cells)) {
            m_rows.append(cells);
            widenColumnWidths(m_columnWidths, cells);
            return;
        }
    }
    m_phase = Phase::afterTable;
    appendPostTableLine(line);
}

void StreamingTableAccumulator::rebuildTableSnapshot() {
    QString post = m_postTableText;
    bool hasPostLines = m_hasPostTableLines;
    const auto addPost = [&](const QString& line) {
        if (hasPostLines)
            post.append(QLatin1Char('\n'));
        post.append(line);
        hasPostLines = true;
    };
    QStringList headers = m_headers;
    QList<MarkdownTableColumnAlignment> alignments = m_alignments;
    QList<QStringList> rows = m_rows;
    QList<qreal> widths = m_columnWidths;
    const QString& p = m_pendingLine;
    switch (m_phase) {
        case Phase::inTable:
            // A pending line that starts with a pipe is taken to be a row still arriving and is
            // left out until it is complete; anything else shows as post-table text already.
            if (!p.isEmpty() && !startsWithPipe(p))
                addPost(p);
            break;
        case Phase::afterTable:
            if (!p.isEmpty())
                addPost(p);
            break;
        case Phase::expectingSeparator:
            if (!p.trimmed().isEmpty()) {
                if (isTableSeparatorLine(p)) {
                    // A separator still arriving already sets the alignments in the snapshot,
                    // while m_phase stays unchanged until its newline arrives.
                    alignments = parseTableAlignments(p, headers.size());
                } else {
                    const QStringList cells = startsWithPipe(p) ? splitTableCells(p) : QStringList();
                    if (hasNonEmpty(cells)) {
                        rows.append(cells);
                        widenColumnWidths(widths, cells);
                    } else {
                        addPost(p);
                    }
                }
            }
            break;
        case Phase::beforeTable: {
            // A partial row line before any table shows at once as a provisional header with no
            // rows; without one there is no table to show.
            const QStringList cells = !insideCodeOrCopy() && isTableRowLine(p) ? splitTableCells(p) : QStringList();
            if (!cells.isEmpty()) {
                headers = cells;
                alignments = QList<MarkdownTableColumnAlignment>(cells.size(), MarkdownTableColumnAlignment::left);
                rows.clear();
                widths.clear();
                for (const QString& cell : cells)
                    widths.append(headerCellWidth(cell));
            } else {
                setTableSnapshot(std::nullopt);
                return;
            }
            break;
        }
    }
    // A table whose header and rows are all empty cells is not shown.
    if (headers.isEmpty() || !MarkdownTableData::hasNonEmptyCell(headers, rows)) {
        setTableSnapshot(std::nullopt);
        return;
    }
    // The lines before the table stop changing once it begins: joined once, not per delta.
    if (m_joinedPreLines != m_preTableLines.size()) {
        m_joinedPreText = m_preTableLines.join(QLatin1Char('\n'));
        m_joinedPreLines = m_preTableLines.size();
    }
    Snapshot snapshot;
    snapshot.preTableText = m_joinedPreText;
    snapshot.table = MarkdownTableData{headers, rows, alignments};
    snapshot.postTableText = post;
    snapshot.columnWidths = widths;
    setTableSnapshot(snapshot);
}

void StreamingTableAccumulator::setTableSnapshot(const std::optional<Snapshot>& snapshot) {
    // The revision moves only on a real change, which is what lets currentSegments skip rebuilding
    // when deltas leave the snapshot the same.
    if (snapshot == m_snapshot)
        return;
    m_snapshot = snapshot;
    ++m_visibleRevision;
}

// It dereferences m_snapshot, so it is called only while a snapshot exists.
const QList<AssistantDisplaySegment>& StreamingTableAccumulator::currentSegments() {
    if (m_segmentsRevision != m_visibleRevision) {
        buildSegments(*m_snapshot);
        m_segmentsRevision = m_visibleRevision;
    }
    return m_segments.segments();
}

QList<AssistantDisplaySegment> StreamingTableAccumulator::segments(const Snapshot& snapshot) {
    QList<AssistantDisplaySegment> result;
    if (!isBlank(snapshot.preTableText))
        result = AssistantDisplaySegment::segments(MarkdownBlockParser::parse(snapshot.preTableText, true));
    AssistantDisplaySegment table;
    // The table keeps a fixed id across rebuilds, and post-table segments get the "post-" prefix,
    // so their ids stay apart from those of the pre-table segments.
    table.id = QStringLiteral("special-streaming-table");
    table.kind = AssistantDisplaySegment::Kind::table;
    table.table = snapshot.table;
    result.append(table);
    if (!isBlank(snapshot.postTableText))
        result.append(AssistantDisplaySegment::segments(MarkdownBlockParser::parse(snapshot.postTableText, true),
                                                        QStringLiteral("post-")));
    return result;
}

void StreamingTableAccumulator::buildSegments(const Snapshot& snapshot) {
    // The same segments as segments(snapshot), changed in place: the pre-table text no longer
    // changes once the table has begun, the table once it has ended, and the post-table text only
    // grows, so that only its last segments are made again.
    bool restart = m_segmentsStale;
    m_segmentsStale = false;
    if (snapshot.preTableText != m_preText) {
        m_preText = snapshot.preTableText;
        m_preSegments = isBlank(m_preText)
                            ? QList<AssistantDisplaySegment>()
                            : AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(m_preText, true));
        restart = true;
    }
    const bool postBlank = isBlank(snapshot.postTableText);
    if (!postBlank) {
        if (!snapshot.postTableText.startsWith(m_lastPostText)) {
            // Another post-table text (a table candidate was given up and a new one began).
            m_post.reset();
        }
        m_lastPostText = snapshot.postTableText;
        m_post.update(snapshot.postTableText);
    }
    // The list is rebuilt from the start when it was reset, when the pre-table text changed, or
    // when the post-table parse restarted. The settled pre-table segments then go first.
    if (restart || m_post.restarts() != m_segmentsPostRestarts) {
        m_segments.restart();
        m_segments.appendSettled(m_preSegments);
        m_segmentsTableSettled = false;
        m_segmentsPostClosed = 0;
        m_segmentsPostRestarts = m_post.restarts();
    }
    m_segments.beginUpdate();
    if (!m_segmentsTableSettled) {
        AssistantDisplaySegment table;
        table.id = QStringLiteral("special-streaming-table");
        table.kind = AssistantDisplaySegment::Kind::table;
        table.table = snapshot.table;
        // Until the table has ended, the table and everything after it are unsettled and are
        // replaced on each rebuild.
        if (m_phase != Phase::afterTable) {
            // Rows may still come, and what follows the table is its line still arriving.
            m_segments.appendUnsettled(table);
            if (!postBlank) {
                m_segments.appendUnsettled(m_post.closedSegments());
                m_segments.appendUnsettled(m_post.openSegments());
            }
            return;
        }
        // Once the table has ended it is appended as settled exactly once; m_segmentsTableSettled
        // keeps later rebuilds from adding it again.
        m_segments.appendSettled(table);
        m_segmentsTableSettled = true;
    }
    if (postBlank)
        return;
    // Closed post-table segments are passed with the count already appended as settled, and that
    // count is then advanced to the current total, so each one is settled once; the open tail is
    // replaced on every rebuild.
    m_segments.appendSettled(m_post.closedSegments(), m_segmentsPostClosed);
    m_segmentsPostClosed = m_post.closedSegments().size();
    m_segments.appendUnsettled(m_post.openSegments());
}
