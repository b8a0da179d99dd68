#pragma once

#include "config/ColorScheme.h"
#include "markdown/MarkdownTableColumnAlignment.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

// Everything one reply table shows. Every row has exactly as many cells as there are alignments
// and column widths; the card that builds the model keeps it so.
struct NativeMarkdownTableViewModel {
    struct Row {
        // 0 for the header row, then 1, 2, … for the body rows.
        int id = 0;
        QStringList cells;
        bool isHeader = false;

        friend bool operator==(const Row&, const Row&) = default;
    };

    QList<Row> rows;
    QList<MarkdownTableColumnAlignment> alignments;
    QList<qreal> columnWidths;
    qreal availableWidth = 1;
    qreal fontSize = 16;
    bool isError = false;
    bool isStreaming = false;
    ColorScheme colorScheme = ColorScheme::light;

    friend bool operator==(const NativeMarkdownTableViewModel&, const NativeMarkdownTableViewModel&) = default;
};

// The key of a cell's styled text in a table's cache.
struct NativeCellCacheKey {
    int rowID = 0;
    int column = 0;
    QString text;
    // The font size times 100, rounded half away from zero.
    int fontSize = 0;
    bool isHeader = false;
    bool isError = false;
    bool isStreaming = false;
    MarkdownTableColumnAlignment alignment = MarkdownTableColumnAlignment::left;

    static int fontSizeKey(qreal fontSize);

    friend bool operator==(const NativeCellCacheKey&, const NativeCellCacheKey&) = default;
};

size_t qHash(const NativeCellCacheKey& key, size_t seed = 0);
