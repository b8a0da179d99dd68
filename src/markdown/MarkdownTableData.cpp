/*
 * Renders a MarkdownTableData as pipe-table text and gives its rectangular form. columnCount takes
 * the widest of the header list and the rows, and normalizedRows and normalizedAlignments pad or
 * cut to that width. markdownText builds a header line, an alignment marker line and one line per
 * row, and every cell in it passes through the same padding and escaping. hasNonEmptyCell is a
 * static check on raw lists, apart from any instance.
 */
#include "markdown/MarkdownTableData.h"

#include <algorithm>

namespace {

QStringList padded(QStringList cells, qsizetype count) {
    while (cells.size() < count)
        cells.append(QString());
    return cells;
}

// A newline becomes a space so that each row stays on one text line, and a pipe is
// backslash-escaped so it is not read as a cell border: "a|b\nc" becomes "a\|b c".
QString escapedCell(QString cell) {
    cell.replace(QLatin1Char('\n'), QLatin1Char(' '));
    cell.replace(QLatin1String("|"), QLatin1String("\\|"));
    return cell;
}

// For ["a", "b"] this gives "| a | b |".
QString pipeLine(const QStringList& cells) {
    return QLatin1String("| ") + cells.join(QLatin1String(" | ")) + QLatin1String(" |");
}

}  // namespace

qsizetype MarkdownTableData::columnCount() const {
    qsizetype count = headers.size();
    for (const QStringList& row : rows)
        count = std::max(count, row.size());
    return count;
}

QList<QStringList> MarkdownTableData::normalizedRows() const {
    const qsizetype count = columnCount();
    QList<QStringList> result;
    result.reserve(rows.size());
    for (const QStringList& row : rows)
        result.append(padded(row, count));
    return result;
}

QList<MarkdownTableColumnAlignment> MarkdownTableData::normalizedAlignments() const {
    const qsizetype count = columnCount();
    // mid cuts a longer list, and the loop pads a shorter one with left: [right] for three columns
    // gives [right, left, left].
    QList<MarkdownTableColumnAlignment> result = alignments.mid(0, count);
    while (result.size() < count)
        result.append(MarkdownTableColumnAlignment::left);
    return result;
}

QString MarkdownTableData::markdownText() const {
    const qsizetype count = columnCount();
    // With no headers and no rows there is nothing to draw, so the result is empty rather than a
    // marker line without columns.
    if (count < 1)
        return QString();
    QStringList lines;
    QStringList headerCells;
    for (const QString& cell : padded(headers, count))
        headerCells.append(escapedCell(cell));
    lines.append(pipeLine(headerCells));
    QStringList markers;
    // Every column gets a colon in its marker, left included, so left alignment is written out
    // explicitly.
    for (MarkdownTableColumnAlignment alignment : normalizedAlignments()) {
        switch (alignment) {
            case MarkdownTableColumnAlignment::right:
                markers.append(QStringLiteral("---:"));
                break;
            case MarkdownTableColumnAlignment::center:
                markers.append(QStringLiteral(":---:"));
                break;
            case MarkdownTableColumnAlignment::left:
                markers.append(QStringLiteral(":---"));
                break;
        }
    }
    lines.append(pipeLine(markers));
    for (const QStringList& row : normalizedRows()) {
        QStringList cells;
        for (const QString& cell : row)
            cells.append(escapedCell(cell));
        lines.append(pipeLine(cells));
    }
    return lines.join(QLatin1Char('\n'));
}

// A cell of only spaces counts as non-empty because nothing is trimmed.
bool MarkdownTableData::hasNonEmptyCell(const QStringList& headers, const QList<QStringList>& rows) {
    const auto nonEmpty = [](const QString& cell) { return !cell.isEmpty(); };
    if (std::any_of(headers.begin(), headers.end(), nonEmpty))
        return true;
    return std::any_of(rows.begin(), rows.end(),
                       [&](const QStringList& row) { return std::any_of(row.begin(), row.end(), nonEmpty); });
}
