#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The widths a reply's table's columns take by their texts, before they are fitted to a card: the
// header and cell texts measured, each padded by 28 and held within 100 to 440. A column of many
// cells is as wide as its longest few. Reentrant: the display of a long reply, prepared off the GUI
// thread, measures its tables there, as the GUI thread would.
namespace MarkdownTableWidths {

constexpr qreal textPadding = 28;
constexpr qreal minimumColumnWidth = 100;
constexpr qreal maximumColumnWidth = 440;
constexpr qreal emptyTextWidth = 40;
// Measuring every cell of a table as long as a reply may be (hundreds of thousands of cells) would
// take seconds: a column of more cells is as wide as its longest this many, by their length with
// wide (CJK) characters counted twice.
constexpr qsizetype measuredCellsPerColumn = 256;

// The widths of `columns` columns (the table's column count).
QList<qreal> measured(const QStringList& headers, const QList<QStringList>& rows, qsizetype columns, qreal fontSize);

}  // namespace MarkdownTableWidths
