#include "conversation_view/AssistantNativeTableMetrics.h"

#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/MarkdownTableData.h"
#include "markdown/MarkdownTableWidths.h"

#include <QCache>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace AssistantNativeTableMetrics {

namespace {

// The widths of one table before fitting; never changed once stored.
struct WidthBox {
    explicit WidthBox(QList<qreal> widths) : value(std::move(widths)) {}
    const QList<qreal> value;
};

// Bounded by bytes, not by tables alone: 256 tables of long cells kept their whole texts as keys,
// tens of megabytes after their chats were left.
QCache<QString, WidthBox>& widthCache() {
    static QCache<QString, WidthBox> cache(cacheBytes);
    return cache;
}

qsizetype cost(const QString& key, const QList<qreal>& widths) {
    const qsizetype bytes = key.size() * qsizetype(sizeof(QChar)) + widths.size() * qsizetype(sizeof(qreal));
    return std::max(bytes, cacheBytes / cacheEntries);
}

int measured = 0;

bool manyCells(const MarkdownTableData& table) {
    return table.rows.size() * std::max<qsizetype>(table.columnCount(), 1) >
           4 * MarkdownTableWidths::measuredCellsPerColumn;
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
    if (count == 0)
        return widths;  // a card before its table: nothing to measure
    if (streamingColumnWidths && streamingColumnWidths->size() >= count) {
        for (qsizetype i = 0; i < count; ++i)
            widths << std::min(std::max(streamingColumnWidths->at(i) + textPadding, minimumColumnWidth),
                               maximumColumnWidth);
        return fitColumnWidths(widths, availableWidth);
    }
    const QString key = cacheKey(fontSize, manyCells(table) ? fingerprint(table) : table.markdownText());
    if (const WidthBox* box = widthCache().object(key)) {
        widths = box->value;
    } else {
        ++measured;
        widths = MarkdownTableWidths::measured(headers, rows, count, fontSize);
        widthCache().insert(key, new WidthBox(widths), cost(key, widths));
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
