#include "conversation_view/AssistantNativeTableMetrics.h"

#include "config/AppFont.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/MarkdownTableData.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace AssistantNativeTableMetrics {

namespace {

// The widths of one table before fitting; never changed once stored.
struct WidthBox {
    explicit WidthBox(QList<qreal> widths) : value(std::move(widths)) {}
    const QList<qreal> value;
};

QCache<QString, WidthBox>& widthCache() {
    static QCache<QString, WidthBox> cache(cacheEntries);
    return cache;
}

int measured = 0;

// Measuring every cell of a table as long as a reply may be (hundreds of thousands of cells) would
// hold the window for seconds: a column of many cells is as wide as its longest few, by their
// length with wide (CJK) characters counted twice.
constexpr qsizetype measuredCellsPerColumn = 256;

QStringList widestCandidates(const QList<QStringList>& rows, qsizetype column) {
    QStringList cells;
    if (rows.size() <= measuredCellsPerColumn) {
        for (const QStringList& row : rows)
            cells << row.value(column);
        return cells;
    }
    // Wide when it starts so: looking at every character of megabytes would cost what is saved.
    const auto weight = [](const QString& text) {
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

bool manyCells(const MarkdownTableData& table) {
    return table.rows.size() * std::max<qsizetype>(table.columnCount(), 1) > 4 * measuredCellsPerColumn;
}

// A table of many cells is known in the cache by a hash of its cells rather than by its Markdown
// text, which would be written out whole (megabytes) at every look-up.
QString fingerprint(const MarkdownTableData& table) {
    // The same rows (the very list, shared) are asked for again at every new width. Known by where
    // they are and their ends, not held: a table left is given back.
    static const void* lastRows = nullptr;
    static qsizetype lastCount = 0;
    static QStringList lastEnds;
    static QString last;
    const QStringList ends = table.headers + table.rows.value(0) + table.rows.value(table.rows.size() - 1);
    if (table.rows.constData() == lastRows && table.rows.size() == lastCount && ends == lastEnds)
        return last;
    size_t hash = qHash(table.headers);
    for (const QStringList& row : table.rows)
        hash = qHashMulti(hash, row);
    last = QStringLiteral("#%1x%2:%3").arg(table.rows.size()).arg(table.columnCount()).arg(hash, 0, 16);
    lastRows = table.rows.constData();
    lastCount = table.rows.size();
    lastEnds = ends;
    return last;
}

qreal clampWidth(qreal width) {
    return std::min(std::max(width + textPadding, minimumColumnWidth), maximumColumnWidth);
}

qreal textWidth(const QString& text, const QFontMetricsF& metrics) {
    if (text.isEmpty())
        return emptyTextWidth;
    // A column is no wider than the maximum: a long cell whose start reaches it is not measured on.
    constexpr qsizetype start = 512;
    if (text.size() > start) {
        const qreal width = std::ceil(metrics.horizontalAdvance(text.left(start)));
        if (width + textPadding >= maximumColumnWidth)
            return width;
    }
    return std::ceil(metrics.horizontalAdvance(text));
}

}  // namespace

QString cacheKey(qreal fontSize, const QString& markdownText) {
    return ConversationAttributedTextBuilder::fontSizeText(fontSize) + u'|' + markdownText;
}

int measurementCount() {
    return measured;
}

QList<qreal> nativeTableColumnWidths(const QStringList& headers, const QList<QStringList>& rows,
                                     const QList<MarkdownTableColumnAlignment>& alignments,
                                     const std::optional<QList<qreal>>& streamingColumnWidths, qreal availableWidth,
                                     qreal fontSize) {
    const MarkdownTableData table{headers, rows, alignments};
    const qsizetype count = table.columnCount();
    QList<qreal> widths;
    if (streamingColumnWidths && streamingColumnWidths->size() >= count) {
        for (qsizetype i = 0; i < count; ++i)
            widths << clampWidth(streamingColumnWidths->at(i));
        return fitColumnWidths(widths, availableWidth);
    }
    const QString key = cacheKey(fontSize, manyCells(table) ? fingerprint(table) : table.markdownText());
    if (const WidthBox* box = widthCache().object(key)) {
        widths = box->value;
    } else {
        ++measured;
        const QFontMetricsF header(AppFont::systemFont(std::max(fontSize - 0.5, 12.0), QFont::DemiBold));
        const QFontMetricsF body(AppFont::systemFont(fontSize));
        for (qsizetype i = 0; i < count; ++i) {
            qreal width = textWidth(i < headers.size() ? headers[i] : QString(), header);
            for (const QString& cell : widestCandidates(rows, i))
                width = std::max(width, textWidth(cell, body));
            widths << clampWidth(width);
        }
        widthCache().insert(key, new WidthBox(widths));
    }
    return fitColumnWidths(widths, availableWidth);
}

QList<qreal> fitColumnWidths(const QList<qreal>& widths, qreal availableWidth) {
    if (widths.isEmpty() || availableWidth < 0)
        return widths;
    qreal sum = 0;
    for (const qreal width : widths)
        sum += width;
    const qreal target = std::floor(availableWidth);
    if (sum >= target)
        return widths;
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < widths.size(); ++i) {
        if (widths[i] >= wideColumnWidth)
            candidates << i;
    }
    if (candidates.isEmpty()) {
        for (qsizetype i = 0; i < widths.size(); ++i)
            candidates << i;
    }
    qreal total = 0;
    for (const qsizetype c : candidates)
        total += std::max(widths[c], 1.0);
    if (total <= 0)
        return widths;
    const qreal spare = target - sum;
    QList<qreal> fitted = widths;
    qreal added = 0;
    for (const qsizetype c : candidates) {
        const qreal share = std::floor(spare * widths[c] / total);
        fitted[c] += share;
        added += share;
    }
    qsizetype widest = candidates.first();
    for (const qsizetype c : candidates) {
        if (widths[c] > widths[widest])
            widest = c;
    }
    fitted[widest] += std::max(spare - added, 0.0);
    return fitted;
}

}  // namespace AssistantNativeTableMetrics
