/*
 * Estimates a display width for each table column from font metrics. Headers are measured in a
 * demibold font and body cells in the body font. Each column's widest measured text, plus padding,
 * is clamped between a minimum and a maximum. In long tables only a limited number of candidate
 * cells per column is measured, chosen by a cheap length weight, so the cost does not grow with
 * every row.
 */
#include "markdown/MarkdownTableWidths.h"

#include "config/AppFont.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace MarkdownTableWidths {

namespace {

// Up to measuredCellsPerColumn rows, every cell is measured. Beyond that, partial_sort keeps the
// heaviest cells, and the order among equal weights is unspecified. Rows missing the column weigh
// 0, and value() yields an empty string for them.
QStringList widestCandidates(const QList<QStringList>& rows, qsizetype column) {
    QStringList cells;
    if (rows.size() <= measuredCellsPerColumn) {
        for (const QStringList& row : rows)
            cells << row.value(column);
        return cells;
    }
    // Wide when it starts so: looking at every character of megabytes would cost what is saved.
    const auto weight = [](const QString& text) {
        // A character at or above U+1100 among the first eight doubles the weight: "漢字" weighs 4
        // and "abc" weighs 3.
        const qsizetype start = std::min<qsizetype>(text.size(), 8);
        const QChar* characters = text.constData();
        for (qsizetype k = 0; k < start; ++k) {
            if (characters[k].unicode() >= 0x1100)
                return 2 * text.size();
        }
        return text.size();
    };
    std::vector<std::pair<qsizetype, qsizetype>> weights;
    weights.reserve(size_t(rows.size()));
    for (qsizetype k = 0; k < rows.size(); ++k)
        weights.emplace_back(column < rows.at(k).size() ? weight(rows.at(k).at(column)) : 0, k);
    std::partial_sort(weights.begin(), weights.begin() + measuredCellsPerColumn, weights.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype k = 0; k < measuredCellsPerColumn; ++k)
        cells << rows.at(weights.at(size_t(k)).second).value(column);
    return cells;
}

qreal clampWidth(qreal width) {
    // Padding is added before clamping, so the minimum and maximum bound the padded width.
    return std::min(std::max(width + textPadding, minimumColumnWidth), maximumColumnWidth);
}

qreal textWidth(const QString& text, const QFontMetricsF& metrics) {
    if (text.isEmpty())
        return emptyTextWidth;
    // A column is no wider than the maximum: a long cell whose start reaches it is not measured on.
    constexpr qsizetype start = 512;
    // When the first 512 characters alone reach the maximum after padding, clampWidth caps the
    // column anyway, so the rest of the text is not measured.
    if (text.size() > start) {
        const qreal width = std::ceil(metrics.horizontalAdvance(text.left(start)));
        if (width + textPadding >= maximumColumnWidth)
            return width;
    }
    return std::ceil(metrics.horizontalAdvance(text));
}

}  // namespace

QList<qreal> measured(const QStringList& headers, const QList<QStringList>& rows, qsizetype columns, qreal fontSize) {
    // The header font is half a point smaller but never below 12: 14 gives 13.5 and 12 gives 12.
    const QFontMetricsF header(AppFont::systemFont(std::max(fontSize - 0.5, 12.0), QFont::DemiBold));
    const QFontMetricsF body(AppFont::systemFont(fontSize));
    QList<qreal> widths;
    for (qsizetype i = 0; i < columns; ++i) {
        // A column beyond the header list measures as empty text, which is emptyTextWidth.
        qreal width = textWidth(i < headers.size() ? headers[i] : QString(), header);
        for (const QString& cell : widestCandidates(rows, i))
            width = std::max(width, textWidth(cell, body));
        widths << clampWidth(width);
    }
    return widths;
}

}  // namespace MarkdownTableWidths
