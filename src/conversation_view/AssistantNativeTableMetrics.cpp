#include "conversation_view/AssistantNativeTableMetrics.h"

#include "config/AppFont.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/MarkdownTableData.h"

#include <QCache>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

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

qreal clampWidth(qreal width) {
    return std::min(std::max(width + textPadding, minimumColumnWidth), maximumColumnWidth);
}

qreal textWidth(const QString& text, const QFontMetricsF& metrics) {
    return text.isEmpty() ? emptyTextWidth : std::ceil(metrics.horizontalAdvance(text));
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
    const QString key = cacheKey(fontSize, table.markdownText());
    if (const WidthBox* box = widthCache().object(key)) {
        widths = box->value;
    } else {
        ++measured;
        const QFontMetricsF header(AppFont::systemFont(std::max(fontSize - 0.5, 12.0), QFont::DemiBold));
        const QFontMetricsF body(AppFont::systemFont(fontSize));
        const QList<QStringList> normalized = table.normalizedRows();
        for (qsizetype i = 0; i < count; ++i) {
            qreal width = textWidth(i < headers.size() ? headers[i] : QString(), header);
            for (const QStringList& row : normalized)
                width = std::max(width, textWidth(row.value(i), body));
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
