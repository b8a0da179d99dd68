#pragma once

#include "markdown/MarkdownTableColumnAlignment.h"
#include "markdown/MarkdownTableWidths.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The column widths of a reply's table: the streamed widths while it streams, else the header and
// cell texts measured once per font size and table (cached for the whole process), each padded by
// 28 and held within 100 to 440, then fitted to the card's width. GUI thread.
namespace AssistantNativeTableMetrics {

constexpr qreal textPadding = MarkdownTableWidths::textPadding;
constexpr qreal minimumColumnWidth = MarkdownTableWidths::minimumColumnWidth;
constexpr qreal maximumColumnWidth = MarkdownTableWidths::maximumColumnWidth;
constexpr qreal emptyTextWidth = MarkdownTableWidths::emptyTextWidth;
constexpr qreal wideColumnWidth = 140;
constexpr int cacheEntries = 256;
// The measured widths are kept for at most this many bytes of keys (a table's whole Markdown text)
// and widths together; a table counts as at least its share (the bytes over the entries).
constexpr qsizetype cacheBytes = 1024 * 1024;

QList<qreal> nativeTableColumnWidths(const QStringList& headers, const QList<QStringList>& rows,
                                     const QList<MarkdownTableColumnAlignment>& alignments,
                                     const std::optional<QList<qreal>>& streamingColumnWidths, qreal availableWidth,
                                     qreal fontSize);

// Spreads the spare width of a table narrower than floor(available width) over its wide columns
// (140 or more; all columns when none is), so it fills the width exactly; never narrows a column.
QList<qreal> fitColumnWidths(const QList<qreal>& widths, qreal availableWidth);

// The cache key: the font size with at least one decimal ("16.0"), "|", the table's Markdown text.
QString cacheKey(qreal fontSize, const QString& markdownText);
// How many tables have been measured so far (cache misses), for the tests.
int measurementCount();

}  // namespace AssistantNativeTableMetrics
