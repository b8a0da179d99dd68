#include "markdown/StreamingTableAccumulator.h"

#include "config/AppFont.h"
#include "markdown/MarkdownBlockParser.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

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
    if (text.isEmpty())
        return 40;
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(QRectF(0, 0, 360, 1e7), Qt::TextWordWrap, text);
    return std::ceil(box.width()) + 20;
}

}  // namespace

bool StreamingTableAccumulator::isTableRowLine(QStringView line) {
    const QStringView t = line.trimmed();
    return !t.isEmpty() && t.count(QLatin1Char('|')) >= 2;
}

QStringList StreamingTableAccumulator::splitTableCells(QStringView line) {
    QStringView t = line.trimmed();
    if (!t.startsWith(QLatin1Char('|')))
        return {};
    t = t.mid(1);
    if (t.endsWith(QLatin1Char('|')))
        t.chop(1);
    QStringList cells;
    for (QStringView chunk : t.split(QLatin1Char('|')))
        cells.append(trimmedHorizontal(chunk));
    return cells;
}

bool StreamingTableAccumulator::isTableSeparatorLine(QStringView line) {
    QString compact = line.trimmed().toString();
    compact.remove(QLatin1Char(' '));
    if (!compact.startsWith(QLatin1Char('|')) || compact.size() <= 4)
        return false;
    const QStringList chunks = separatorCells(line);
    return std::all_of(chunks.begin(), chunks.end(), [](const QString& chunk) {
        const bool onlyMarks = std::all_of(chunk.begin(), chunk.end(),
                                           [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char(':'); });
        return onlyMarks && chunk.contains(QLatin1Char('-'));
    });
}

QList<MarkdownTableColumnAlignment> StreamingTableAccumulator::parseTableAlignments(QStringView line, qsizetype count) {
    QList<MarkdownTableColumnAlignment> result;
    for (const QString& chunk : separatorCells(line)) {
        if (chunk.startsWith(QLatin1Char(':')) && chunk.endsWith(QLatin1Char(':')))
            result.append(MarkdownTableColumnAlignment::center);
        else if (chunk.endsWith(QLatin1Char(':')))
            result.append(MarkdownTableColumnAlignment::right);
        else
            result.append(MarkdownTableColumnAlignment::left);
    }
    while (result.size() < count)
        result.append(MarkdownTableColumnAlignment::left);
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
    while (widths.size() < cells.size())
        widths.append(40);
    for (qsizetype i = 0; i < cells.size(); ++i)
        widths[i] = std::max(widths[i], bodyCellWidth(cells[i]));
}

void StreamingTableAccumulator::update(const QString& rawText, bool isStreaming) {
    QString text = rawText;
    if (text.contains(QLatin1Char('\r')))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!isStreaming || text.isEmpty()) {
        resetStreamingTable(isStreaming && text.isEmpty());
        return;
    }
    if (text == m_sourceText)
        return;
    if (!m_sourceText.isEmpty() && text.startsWith(m_sourceText)) {
        ingestTableDelta(QStringView(text).mid(m_sourceText.size()));
    } else {
        resetStreamingTable(true);
        ingestTableDelta(text);
    }
    m_sourceText = text;
    rebuildTableSnapshot();
}

void StreamingTableAccumulator::resetStreamingTable(bool keepSourceText) {
    m_phase = Phase::beforeTable;
    m_preTableLines.clear();
    m_postTableLines.clear();
    m_pendingLine.clear();
    m_headerLine.reset();
    m_headers.clear();
    m_alignments.clear();
    m_rows.clear();
    m_columnWidths.clear();
    setTableSnapshot(std::nullopt);
    m_cachedSegments.reset();
    m_cachedSegmentsVisibleRevision = -1;
    if (!keepSourceText)
        m_sourceText.clear();
    m_postTableText.clear();
    m_postParser.reset();
    m_postGrouping = AssistantDisplaySegment::Grouping();
    m_postGroupedBlocks = 0;
    m_lastPostText.clear();
}

void StreamingTableAccumulator::ingestTableDelta(QStringView delta) {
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
            if (!beginTableHeader(line))
                m_preTableLines.append(line);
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

void StreamingTableAccumulator::appendPostTableLine(const QString& line) {
    if (!m_postTableLines.isEmpty())
        m_postTableText.append(QLatin1Char('\n'));
    m_postTableText.append(line);
    m_postTableLines.append(line);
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
    if (line.trimmed().isEmpty())
        return;
    if (isTableSeparatorLine(line)) {
        m_alignments = parseTableAlignments(line, m_headers.size());
        m_phase = Phase::inTable;
        return;
    }
    if (isTableRowLine(line)) {
        const QStringList cells = splitTableCells(line);
        if (hasNonEmpty(cells)) {
            m_rows.append(cells);
            widenColumnWidths(m_columnWidths, cells);
            m_phase = Phase::inTable;
            return;
        }
    }
    abortTableCandidate(line);
}

void StreamingTableAccumulator::abortTableCandidate(const QString& line) {
    if (m_headerLine)
        m_preTableLines.append(*m_headerLine);
    m_preTableLines.append(line);
    m_headerLine.reset();
    m_headers.clear();
    m_alignments.clear();
    m_rows.clear();
    m_phase = Phase::beforeTable;
}

void StreamingTableAccumulator::handleTableRowLine(const QString& line) {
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
    QStringList pre = m_preTableLines;
    QString post = m_postTableText;
    bool hasPostLines = !m_postTableLines.isEmpty();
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
            const QStringList cells = isTableRowLine(p) ? splitTableCells(p) : QStringList();
            if (!cells.isEmpty()) {
                headers = cells;
                alignments = QList<MarkdownTableColumnAlignment>(cells.size(), MarkdownTableColumnAlignment::left);
                rows.clear();
                widths.clear();
                for (const QString& cell : cells)
                    widths.append(headerCellWidth(cell));
            } else {
                if (!p.isEmpty())
                    pre.append(p);
                setTableSnapshot(std::nullopt);
                return;
            }
            break;
        }
    }
    if (headers.isEmpty() || !MarkdownTableData::hasNonEmptyCell(headers, rows)) {
        setTableSnapshot(std::nullopt);
        return;
    }
    Snapshot snapshot;
    snapshot.preTableText = pre.join(QLatin1Char('\n'));
    snapshot.table = MarkdownTableData{headers, rows, alignments};
    snapshot.postTableText = post;
    snapshot.columnWidths = widths;
    setTableSnapshot(snapshot);
}

void StreamingTableAccumulator::setTableSnapshot(const std::optional<Snapshot>& snapshot) {
    if (snapshot == m_snapshot)
        return;
    m_snapshot = snapshot;
    ++m_visibleRevision;
    m_cachedSegments.reset();
    m_cachedSegmentsVisibleRevision = -1;
}

const QList<AssistantDisplaySegment>& StreamingTableAccumulator::currentSegments() {
    if (!m_cachedSegments || m_cachedSegmentsVisibleRevision != m_visibleRevision) {
        m_cachedSegments = buildSegments(*m_snapshot);
        m_cachedSegmentsVisibleRevision = m_visibleRevision;
    }
    return *m_cachedSegments;
}

QList<AssistantDisplaySegment> StreamingTableAccumulator::segments(const Snapshot& snapshot) {
    QList<AssistantDisplaySegment> result;
    if (!isBlank(snapshot.preTableText))
        result = AssistantDisplaySegment::segments(MarkdownBlockParser::parse(snapshot.preTableText, true));
    AssistantDisplaySegment table;
    table.id = QStringLiteral("special-streaming-table");
    table.kind = AssistantDisplaySegment::Kind::table;
    table.table = snapshot.table;
    result.append(table);
    if (!isBlank(snapshot.postTableText))
        result.append(AssistantDisplaySegment::segments(MarkdownBlockParser::parse(snapshot.postTableText, true),
                                                        QStringLiteral("post-")));
    return result;
}

QList<AssistantDisplaySegment> StreamingTableAccumulator::buildSegments(const Snapshot& snapshot) {
    // The same segments as segments(snapshot), without re-parsing unchanged text.
    QList<AssistantDisplaySegment> result;
    if (!isBlank(snapshot.preTableText)) {
        if (snapshot.preTableText != m_preText) {
            m_preText = snapshot.preTableText;
            m_preSegments = AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(m_preText, true));
        }
        result = m_preSegments;
    }
    AssistantDisplaySegment table;
    table.id = QStringLiteral("special-streaming-table");
    table.kind = AssistantDisplaySegment::Kind::table;
    table.table = snapshot.table;
    result.append(table);
    if (isBlank(snapshot.postTableText))
        return result;
    if (!snapshot.postTableText.startsWith(m_lastPostText)) {
        // Another post-table text (a table candidate was given up and a new one began).
        m_postParser.reset();
        m_postGrouping = AssistantDisplaySegment::Grouping();
        m_postGroupedBlocks = 0;
    }
    m_lastPostText = snapshot.postTableText;
    const QList<MarkdownBlock> blocks = m_postParser.parse(snapshot.postTableText);
    const qsizetype settled = m_postParser.settledBlockCount();
    if (settled < m_postGroupedBlocks) {
        m_postGrouping = AssistantDisplaySegment::Grouping();
        m_postGroupedBlocks = 0;
    }
    m_postGrouping.idPrefix = QStringLiteral("post-");
    for (; m_postGroupedBlocks < settled; ++m_postGroupedBlocks)
        m_postGrouping.add(blocks[m_postGroupedBlocks]);
    AssistantDisplaySegment::Grouping rest = m_postGrouping;
    for (qsizetype i = settled; i < blocks.size(); ++i)
        rest.add(blocks[i]);
    result.append(rest.finished());
    return result;
}
