#include "config/AppFont.h"
#include "conversation_view/AssistantNativeTableMetrics.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include <malloc.h>

using namespace AssistantNativeTableMetrics;

namespace {

TEST(TableColumnMetrics, FittingSpreadsTheSpareWidthOverTheWideColumns) {
    const struct {
        QList<qreal> widths;
        qreal available;
        QList<qreal> expected;
    } cases[] = {
        {{120, 200, 300}, 800.9, {120, 272, 408}},
        {{100, 100}, 333, {167, 166}},
        {{300, 300}, 500, {300, 300}},            // wider: scrolls instead
        {{200, 100}, 300.7, {200, 100}},          // exactly floor(available): unchanged
        {{100, 150}, -1, {100, 150}},             // negative: unchanged
        {{}, 500, {}},                            // no columns
        {{140, 100, 140}, 481, {191, 100, 190}},  // shares 50 and 50; the rest to the first widest
        {{100, 100}, 1, {100, 100}},              // the first model, unfitted
    };
    for (const auto& c : cases) {
        const QList<qreal> fitted = fitColumnWidths(c.widths, c.available);
        EXPECT_EQ(fitted, c.expected) << c.available;
        qreal total = 0;
        for (const qreal width : fitted)
            total += width;
        qreal before = 0;
        for (const qreal width : c.widths)
            before += width;
        if (!c.widths.isEmpty() && before < std::floor(c.available)) {
            EXPECT_DOUBLE_EQ(total, std::floor(c.available));
        }
    }
}

TEST(TableColumnMetrics, MeasuredWidthsArePaddedClampedAndCachedPerFontSizeAndTable) {
    const QString longCell(200, QChar(u'长'));
    const QStringList headers = {QStringLiteral("名称"), QString(), QStringLiteral("说明")};
    const QList<QStringList> rows = {{QStringLiteral("甲"), QString(), longCell}, {QStringLiteral("乙")}};
    const int before = measurementCount();
    const QList<qreal> widths = nativeTableColumnWidths(headers, rows, {}, std::nullopt, 1, 16);
    EXPECT_EQ(measurementCount(), before + 1);
    ASSERT_EQ(widths.size(), 3);
    const QFontMetricsF header(AppFont::systemFont(15.5, QFont::DemiBold));
    EXPECT_DOUBLE_EQ(widths[0], std::max(std::ceil(header.horizontalAdvance(QStringLiteral("名称"))) + 28, 100.0));
    EXPECT_DOUBLE_EQ(widths[1], 100);  // empty header and cells: 40 + 28, raised to 100
    EXPECT_DOUBLE_EQ(widths[2], 440);  // a very long cell stops at 440

    // The same table at the same size, in another card: not measured again, only fitted.
    const QList<qreal> again = nativeTableColumnWidths(headers, rows, {}, std::nullopt, 2000, 16);
    EXPECT_EQ(measurementCount(), before + 1);
    EXPECT_EQ(again, fitColumnWidths(widths, 2000));
    nativeTableColumnWidths(headers, rows, {}, std::nullopt, 1, 17);
    EXPECT_EQ(measurementCount(), before + 2);
    EXPECT_EQ(cacheKey(16, QStringLiteral("|a|")), QStringLiteral("16.0||a|"));
    EXPECT_EQ(cacheKey(15.5, QStringLiteral("|a|")), QStringLiteral("15.5||a|"));
}

// Tables of a few long cells, each known by its whole Markdown text (tens of kilobytes): the
// widths measured are kept for at most a megabyte of such texts, not for 256 tables of them.
TEST(TableColumnMetrics, TheMeasuredWidthsOfTablesOfLongCellsAreKeptWithinABudgetOfBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    const auto heapInUse = [] {
        const struct mallinfo2 heap = mallinfo2();
        return qint64(heap.uordblks + heap.hblkhd);
    };
    const QString clause = QStringLiteral("a cell that goes on and on, ");
    const qint64 before = heapInUse();
    const int measuredBefore = measurementCount();
    // 150 tables of 24,000 characters: 7 MB of keys.
    for (int n = 0; n < 150; ++n) {
        const QStringList headers = {QStringLiteral("Table %1").arg(n), QStringLiteral("Text")};
        const QList<QStringList> rows = {{clause.repeated(430), clause.repeated(430)}};
        nativeTableColumnWidths(headers, rows, {}, std::nullopt, 600, 16);
    }
    const qint64 kept = heapInUse() - before;
    std::cout << "the widths of 150 tables of long cells: " << kept / 1024 << " KiB kept" << std::endl;
    EXPECT_EQ(measurementCount(), measuredBefore + 150);
    EXPECT_LT(kept, 3 * 1024 * 1024) << "kept " << kept / 1024 << " KiB";
}

TEST(TableColumnMetrics, StreamedWidthsAreUsedOnlyWhenTheyCoverEveryColumn) {
    const QStringList headers = {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
    const QList<QStringList> rows = {{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")}};
    const int before = measurementCount();
    // More entries than columns: the first three, padded and clamped; nothing measured.
    EXPECT_EQ(nativeTableColumnWidths(headers, rows, {}, QList<qreal>{10, 200, 500, 7}, 1, 16),
              (QList<qreal>{100, 228, 440}));
    EXPECT_EQ(measurementCount(), before);
    // Too few: ignored, the table is measured.
    const QList<qreal> measured = nativeTableColumnWidths(headers, rows, {}, QList<qreal>{300, 300}, 1, 16);
    EXPECT_EQ(measurementCount(), before + 1);
    EXPECT_EQ(measured, (QList<qreal>{100, 100, 100}));
}

}  // namespace
