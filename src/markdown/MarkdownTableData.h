#pragma once

#include "markdown/MarkdownTableColumnAlignment.h"

#include <QList>
#include <QString>
#include <QStringList>

// One Markdown table as plain cell texts. Rows may differ in length and the
// alignments may be shorter or longer than the table is wide; the normalising
// accessors give the rectangular form.
struct MarkdownTableData {
    QStringList headers;
    QList<QStringList> rows;
    QList<MarkdownTableColumnAlignment> alignments;

    // The larger of the number of headers and the longest row; 0 for an empty table.
    qsizetype columnCount() const;
    // Every row padded with empty cells up to columnCount().
    QList<QStringList> normalizedRows() const;
    // The alignments padded with left, or cut, to columnCount().
    QList<MarkdownTableColumnAlignment> normalizedAlignments() const;
    // The table as a GitHub pipe table without a final newline; empty when it has no columns.
    QString markdownText() const;

    // True when any header or any cell is a non-empty string (no trimming).
    static bool hasNonEmptyCell(const QStringList& headers, const QList<QStringList>& rows);

    friend bool operator==(const MarkdownTableData&, const MarkdownTableData&) = default;
};
