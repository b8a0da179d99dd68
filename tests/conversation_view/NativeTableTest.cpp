/*
 * Tests the native Markdown table path with GoogleTest and Qt widgets. NativeMarkdownTableView is
 * fed hand-built NativeMarkdownTableViewModel values. AssistantNativeTableBlockCard builds such
 * models from MarkdownTableData, written by hand or parsed by MarkdownBlockParser, and hosts the
 * table in an AdaptiveAssistantNativeTableContent scroll area. Pure checks call static helpers
 * such as rowHeightFor, rowFill and fontSizeKey; widget checks show a Window, wait for exposure
 * and layout, then send mouse, key and wheel events or read rendered pixels against blended
 * expected colours. Two tests change process-wide state, URL handlers and the app language, and
 * reset it before they return.
 */
#include "ViewTestSupport.h"
#include "config/LocalizationManager.h"

#include "conversation_view/AdaptiveAssistantNativeTableContent.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantNativeTableBlockCard.h"
#include "conversation_view/NativeMarkdownTableCellView.h"
#include "conversation_view/NativeMarkdownTableView.h"
#include "conversation_view/OverlayScrollerConfigurator.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace ViewTestSupport;
using Row = NativeMarkdownTableViewModel::Row;

namespace {

// Builds a two-column model: the header row has id 0, body rows get ids 1 to bodyRows, and each
// body row's second cell holds bold Markdown, so streaming and finished rendering differ. For
// example, model(2) has three rows.
NativeMarkdownTableViewModel model(int bodyRows, ColorScheme scheme = ColorScheme::light, bool streaming = false) {
    NativeMarkdownTableViewModel m;
    m.rows << Row{0, {QStringLiteral("城市"), QStringLiteral("人口")}, true};
    for (int i = 1; i <= bodyRows; ++i)
        m.rows << Row{i, {QStringLiteral("城市%1").arg(i), QStringLiteral("**%1** 万").arg(i * 100)}, false};
    m.alignments = {MarkdownTableColumnAlignment::left, MarkdownTableColumnAlignment::right};
    // The column widths 150 + 120 add up to exactly the available width 270, so content-width
    // checks expect 270 with no stretching.
    m.columnWidths = {150, 120};
    m.availableWidth = 270;
    m.fontSize = 16;
    m.isStreaming = streaming;
    m.colorScheme = scheme;
    return m;
}

// Every cell widget of the table, row by row.
QList<NativeMarkdownTableCellView*> cells(const NativeMarkdownTableView& table) {
    // Row-major, so tests can compare cell pointers by position before and after an apply.
    QList<NativeMarkdownTableCellView*> result;
    // Stops at the first row whose column 0 is null and, within a row, at the first null column,
    // so this relies on cellView returning null past the last row or column.
    for (int r = 0; table.cellView(r, 0); ++r)
        for (int c = 0; table.cellView(r, c); ++c)
            result << table.cellView(r, c);
    return result;
}

// The static cases take the tallest cell's text height and whether the row is a header: a body row
// with 17.2 gets the body minimum of 38, 21 gives 39, a header of 30.4 gives 51, and an empty
// header gets the header minimum of 40.
TEST(NativeMarkdownTableView, RowHeightsFollowTheTallestCellWithTheirMinimums) {
    EXPECT_DOUBLE_EQ(NativeMarkdownTableView::rowHeightFor(17.2, false), 38);
    EXPECT_DOUBLE_EQ(NativeMarkdownTableView::rowHeightFor(30.4, true), 51);
    EXPECT_DOUBLE_EQ(NativeMarkdownTableView::rowHeightFor(21, false), 39);
    EXPECT_DOUBLE_EQ(NativeMarkdownTableView::rowHeightFor(0, true), 40);

    NativeMarkdownTableView table;
    table.apply(model(2));
    ASSERT_EQ(table.rowHeights().size(), 3);
    // The width is the model's 270 and the height is the three row heights summed, then truncated
    // to int once.
    EXPECT_EQ(table.contentSize(),
              QSize(270, int(table.rowHeights()[0] + table.rowHeights()[1] + table.rowHeights()[2])));
    // A cell that wraps makes its row taller.
    NativeMarkdownTableViewModel tall = model(1);
    // Forty wide characters cannot fit on one line of a 150-wide column, so the cell wraps and the
    // row must be taller than two minimum body rows.
    tall.rows[1].cells[0] = QString(40, QChar(u'字'));
    table.apply(tall);
    EXPECT_GT(table.rowHeights()[1], 38 * 2);

    // Without columns: one header row of 40, 1 wide.
    NativeMarkdownTableViewModel empty;
    // A header row with no cells: the width falls back to 1 and the height is the header minimum.
    empty.rows << Row{0, {}, true};
    NativeMarkdownTableView bare;
    bare.apply(empty);
    EXPECT_EQ(bare.contentSize(), QSize(1, 40));
}

TEST(NativeMarkdownTableView, FillsAlternateAndLinesStopBeforeTheLastRowAndColumn) {
    // One expected header, odd-row, even-row and line colour for each scheme; several are
    // translucent, so they are checked after blending over what lies beneath.
    const struct {
        ColorScheme scheme;
        QColor header, odd, even, line;
    } cases[] = {
        {ColorScheme::light, QColor::fromRgbF(0, 0, 0, 0.035f), QColor::fromRgbF(0.976f, 0.974f, 0.969f),
         QColor(Qt::white), QColor::fromRgbF(0, 0, 0, 0.08f)},
        {ColorScheme::dark, QColor::fromRgbF(1, 1, 1, 0.07f), QColor::fromRgbF(0.12f, 0.12f, 0.12f),
         QColor::fromRgbF(1, 1, 1, 0.04f), QColor::fromRgbF(1, 1, 1, 0.10f)},
    };
    for (const auto& c : cases) {
        // Body rows alternate by row id: id 1 takes the odd fill and id 2 the even fill.
        EXPECT_EQ(NativeMarkdownTableView::rowFill(true, 0, c.scheme), c.header);
        EXPECT_EQ(NativeMarkdownTableView::rowFill(false, 1, c.scheme), c.odd);
        EXPECT_EQ(NativeMarkdownTableView::rowFill(false, 2, c.scheme), c.even);
        NativeMarkdownTableView table;
        table.apply(model(3, c.scheme));
        // The table is rendered over the scheme's window colour, so a translucent fill shows as
        // its blend with that colour.
        const QColor base = windowColor(c.scheme);
        const QImage image = renderOver(table, base);
        const QList<qreal>& heights = table.rowHeights();
        int top = 0;
        // Row 3 is odd again, so the fills go header, odd, even, odd.
        const QColor fills[] = {c.header, c.odd, c.even, c.odd};
        for (int row = 0; row < 4; ++row) {
            const QColor fill = blend(fills[row], base);
            // x = 4 and two pixels below the row's top lie inside the first column, away from
            // every line, so only the row fill shows there.
            EXPECT_TRUE(near(image.pixelColor(4, top + 2), fill)) << row;
            // The last pixel row of each row is where a horizontal line would be drawn over the
            // fill.
            const int bottom = top + int(heights[row]) - 1;
            const QColor bottomPixel = image.pixelColor(4, bottom);
            if (row < 3)
                EXPECT_TRUE(near(bottomPixel, blend(c.line, fill))) << row;
            else
                EXPECT_TRUE(near(bottomPixel, fill)) << "no line under the last row";
            // The separator after the first column, none after the last.
            EXPECT_TRUE(near(image.pixelColor(149, top + 4), blend(c.line, fill))) << row;
            // Column 0 covers x 0 to 149, so x 149 holds its separator. x 269 is the last pixel of
            // the 270-wide table, where the last column draws none.
            EXPECT_TRUE(near(image.pixelColor(269, top + 4), fill)) << row;
            // Rows are stacked with the same int truncation that computed bottom, so each row's
            // top stays aligned with the rendered image.
            top += int(heights[row]);
        }
        // The cell-level flag agrees with the pixels: the first column shows a separator and the
        // last does not.
        EXPECT_TRUE(table.cellView(0, 0)->showsSeparator());
        EXPECT_FALSE(table.cellView(0, 1)->showsSeparator());
    }
}

TEST(NativeMarkdownTableView, AppendedRowsKeepEveryCellAndOtherChangesReload) {
    NativeMarkdownTableView table;
    // Two body rows plus the header at two columns give six cells. The first apply counts as one
    // reload.
    table.apply(model(2, ColorScheme::light, true));
    const QList<NativeMarkdownTableCellView*> before = cells(table);
    const QList<qreal> heights = table.rowHeights();
    ASSERT_EQ(before.size(), 6);
    EXPECT_EQ(table.reloadCount(), 1);

    // Still streaming, with the earlier rows unchanged and two rows added, this is an append: no
    // reload, the first six cell pointers and the first three row heights are kept, and only four
    // cells are new.
    table.apply(model(4, ColorScheme::light, true));
    EXPECT_EQ(table.reloadCount(), 1);
    const QList<NativeMarkdownTableCellView*> after = cells(table);
    ASSERT_EQ(after.size(), 10);
    EXPECT_EQ(after.mid(0, 6), before);
    EXPECT_EQ(table.rowHeights().mid(0, 3), heights);

    // The same rows again (a new available width only) reload; so do widths, font size and scheme.
    NativeMarkdownTableViewModel same = model(4, ColorScheme::light, true);
    // The rows are identical to the previous model and only the available width differs, yet this
    // still counts as a reload.
    same.availableWidth = 900;
    table.apply(same);
    EXPECT_EQ(table.reloadCount(), 2);
    NativeMarkdownTableViewModel wider = same;
    wider.columnWidths = {150, 121};
    table.apply(wider);
    EXPECT_EQ(table.reloadCount(), 3);
    // The content width follows the new column widths: 150 + 121 = 271.
    EXPECT_EQ(table.contentSize().width(), 271);
    NativeMarkdownTableViewModel larger = wider;
    larger.fontSize = 18;
    table.apply(larger);
    EXPECT_EQ(table.reloadCount(), 4);
    NativeMarkdownTableViewModel dark = larger;
    dark.colorScheme = ColorScheme::dark;
    table.apply(dark);
    EXPECT_EQ(table.reloadCount(), 5);
    // After the scheme change the reload rebuilds the cells' content with the dark scheme.
    EXPECT_EQ(table.cellView(1, 0)->content().colorScheme, ColorScheme::dark);
    // A still-growing last row reloads.
    NativeMarkdownTableViewModel growing = dark;
    // The row count stays the same but the last row's text changes, so this is not an append and
    // the table reloads.
    growing.rows.last().cells[0] += QStringLiteral("续");
    table.apply(growing);
    EXPECT_EQ(table.reloadCount(), 6);
}

TEST(NativeMarkdownTableView, StreamingCellsArePlainAndUnselectableThenMarkdownAndSelectable) {
    NativeMarkdownTableView table;
    table.apply(model(1, ColorScheme::light, true));
    NativeMarkdownTableCellView* cell = table.cellView(1, 1);
    // While streaming, the cell shows its Markdown source with the asterisks, cannot be selected,
    // and already takes the right alignment of column 1.
    EXPECT_EQ(cell->textView()->string(), QStringLiteral("**100** 万"));
    EXPECT_FALSE(cell->isSelectable());
    EXPECT_EQ(cell->content().alignment, Qt::AlignRight);

    // Same rows with streaming finished: this reloads, so the cell pointer is fetched again.
    table.apply(model(1, ColorScheme::light, false));
    cell = table.cellView(1, 1);
    // The bold markers are rendered away, leaving plain text in the view's string.
    EXPECT_EQ(cell->textView()->string(), QStringLiteral("100 万"));
    EXPECT_TRUE(cell->isSelectable());
    // ClickFocus lets a click give the cell's text the keyboard focus, which the select-all test
    // relies on for Ctrl+A and Ctrl+C.
    EXPECT_EQ(cell->textView()->focusPolicy(), Qt::ClickFocus);
}

TEST(NativeMarkdownTableView, CellCacheKeysRoundTheFontSize) {
    // The key is the size times 100, rounded: 15.999 gives 1599.9 and 16.001 gives 1600.1, and
    // both become 1600.
    EXPECT_EQ(NativeCellCacheKey::fontSizeKey(15.999), 1600);
    EXPECT_EQ(NativeCellCacheKey::fontSizeKey(16.001), 1600);
    EXPECT_EQ(NativeCellCacheKey::fontSizeKey(16.5), 1650);
    // 16.005 becomes 1600.5 and, rounded half away from zero, 1601.
    EXPECT_EQ(NativeCellCacheKey::fontSizeKey(16.005), 1601);  // half away from zero
    NativeMarkdownTableView table;
    const NativeMarkdownTableViewModel m = model(1);
    table.apply(m);
    // The same text serves the measurement and the cell.
    EXPECT_TRUE(table.attributedCell(1, 0, m).isSharedWith(table.cellView(1, 0)->content().text));
}

// Where a piece of text sits in a text view, in the view's coordinates.
QPoint pointOf(const ConversationSelectableTextView& view, const QString& piece) {
    const QTextDocument& document = view.document();
    // One character into the piece, so the click lands inside its text and not on its boundary
    // with the text before it. A missing piece gives -1 + 1 = 0.
    const int index = int(document.toPlainText().indexOf(piece)) + 1;
    const QTextBlock block = document.findBlock(index);
    const QTextLayout* layout = block.layout();
    // The line inside the block that holds that position; positions in a block's layout count from
    // the block's start.
    const QTextLine line = layout->lineForTextPosition(index - block.position());
    const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
    // Two pixels right of the cursor position, at the line's vertical middle, with document
    // coordinates taken as the view's own coordinates.
    return QPointF(line.cursorToX(index - block.position()) + 2, blockRect.top() + line.y() + line.height() / 2)
        .toPoint();
}

// Registered as a QDesktopServices URL handler: QDesktopServices calls the slot by its name
// "open", so open must be a real slot. That is why the class has Q_OBJECT and the file includes
// its moc output at the end.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // Every URL handed over, in order of arrival.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

TEST(NativeMarkdownTableView, OnlyWebAndMailLinksOpen) {
    LinkCatcher catcher;
    // The catcher takes every scheme the test uses, so any link the view passes on to
    // QDesktopServices is recorded here and never launched.
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    Window window(ColorScheme::light, {700, 300});
    auto* table = new NativeMarkdownTableView(&window);
    NativeMarkdownTableViewModel m;
    // Four links in one column: a Markdown link over https, a Markdown file link, a Markdown
    // javascript link, and a bare https address inside the text.
    m.rows << Row{0, {QStringLiteral("链接")}, true} << Row{1, {QStringLiteral("[官网](https://example.com/a)")}, false}
           << Row{2, {QStringLiteral("[文件](file:///etc/passwd)")}, false}
           << Row{3, {QStringLiteral("[脚本](javascript:alert(1))")}, false}
           << Row{4, {QStringLiteral("见 https://example.org/b 页")}, false};
    m.alignments = {MarkdownTableColumnAlignment::left};
    m.columnWidths = {400};
    table->apply(m);
    table->move(10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Clicks one character into the given piece of a cell's text, as found by pointOf.
    const auto click = [&](int row, const QString& piece) {
        ConversationSelectableTextView* view = table->cellView(row, 0)->textView();
        QTest::mouseClick(view, Qt::LeftButton, {}, pointOf(*view, piece));
    };
    click(2, QStringLiteral("文件"));
    click(3, QStringLiteral("脚本"));
    // Neither the file link nor the javascript link reached QDesktopServices.
    EXPECT_TRUE(catcher.opened.isEmpty());
    click(1, QStringLiteral("官网"));
    click(4, QStringLiteral("example.org"));
    // Only the Markdown https link and the bare address open, in the order they were clicked; the
    // bare address arrives as its full URL.
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a")),
                                           QUrl(QStringLiteral("https://example.org/b"))}));
    // The catcher lives on this test's stack, so the handlers are removed before it is destroyed.
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

MarkdownTableData sampleTable(int bodyRows, int columns = 3) {
    MarkdownTableData table;
    const QStringList names = {QStringLiteral("城市"), QStringLiteral("人口"), QStringLiteral("面积"),
                               QStringLiteral("简介"), QStringLiteral("气候"), QStringLiteral("美食")};
    // For three columns this gives two headers; the card pads the third with an empty string.
    table.headers = names.mid(0, columns - 1);  // one header short: padded with an empty one
    for (int i = 0; i < bodyRows; ++i) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << (c == 0 ? QStringLiteral("第%1行").arg(i + 1) : QStringLiteral("**数据** %1-%2").arg(i + 1).arg(c));
        // The first body row keeps only its label; the card pads the missing cells with empty
        // strings.
        table.rows << (i == 0 ? row.mid(0, 1) : row);  // the first row short: padded
    }
    // Only two alignments for three or more columns; the card fills the rest with left, as the
    // next test checks.
    table.alignments = {MarkdownTableColumnAlignment::left, MarkdownTableColumnAlignment::center};
    return table;
}

// Card inputs at font size 16, with both the copy and the backfill actions turned on.
AssistantNativeTableBlockCard::Inputs tableInputs(const MarkdownTableData& table,
                                                  ColorScheme scheme = ColorScheme::light) {
    AssistantNativeTableBlockCard::Inputs inputs;
    inputs.table = table;
    inputs.fontSize = 16;
    inputs.colorScheme = scheme;
    inputs.showsBackfillActions = true;
    inputs.showsCopyAction = true;
    return inputs;
}

TEST(AssistantNativeTableBlockCard, ModelIsRectangularAndTheFirstIsBuiltAtWidthOne) {
    AssistantNativeTableBlockCard card(tableInputs(sampleTable(2)));
    // Width 1 matches the first model the card builds before it has been shown and measured.
    const NativeMarkdownTableViewModel m = card.makeViewModel(1);
    ASSERT_EQ(m.rows.size(), 3);
    // The header row is padded to the widest row's three cells with an empty string.
    EXPECT_EQ(m.rows[0], (Row{0, {QStringLiteral("城市"), QStringLiteral("人口"), QString()}, true}));
    EXPECT_EQ(m.rows[1], (Row{1, {QStringLiteral("第1行"), QString(), QString()}, false}));
    // Body ids follow the source row order, starting at 1 after the header's 0.
    EXPECT_EQ(m.rows[2].id, 2);
    // The missing third alignment is filled with left.
    EXPECT_EQ(m.alignments, (QList<MarkdownTableColumnAlignment>{MarkdownTableColumnAlignment::left,
                                                                 MarkdownTableColumnAlignment::center,
                                                                 MarkdownTableColumnAlignment::left}));
    EXPECT_EQ(m.columnWidths.size(), 3);
    // Before it is shown the content has not measured anything: its model is unfitted.
    EXPECT_DOUBLE_EQ(card.content()->availableWidth(), 1);
    EXPECT_EQ(card.content()->table()->currentModel()->availableWidth, 1);
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("表格"));
}

TEST(AssistantNativeTableBlockCard, AvailableWidthMovesOnlyByMoreThanHalfAPixel) {
    AssistantNativeTableBlockCard card(tableInputs(sampleTable(2)));
    AdaptiveAssistantNativeTableContent* content = card.content();
    // 500.2 is stored as 500.
    content->updateAvailableWidth(500.2);
    EXPECT_DOUBLE_EQ(content->availableWidth(), 500);
    const int reloads = content->table()->reloadCount();
    // 500.6 leaves the stored width at 500, and the table does not reload.
    content->updateAvailableWidth(500.6);
    EXPECT_DOUBLE_EQ(content->availableWidth(), 500);
    EXPECT_EQ(content->table()->reloadCount(), reloads);
    // 501.7 moves the stored width to 501, and the table's model follows.
    content->updateAvailableWidth(501.7);
    EXPECT_DOUBLE_EQ(content->availableWidth(), 501);
    EXPECT_EQ(content->table()->currentModel()->availableWidth, 501);
}

// A long table follows the widths its area passes through in one turn (a list lays the area out
// at a page's width, then at the card's) once, on the next turn, at the last of them: every
// reload of a hundred thousand rows costs. A table of ordinary size follows each at once. Either
// ends as a table made at that width is.
TEST(AssistantNativeTableBlockCard, ALongTableFollowsTheWidthsOfOneTurnOnceAtTheLast) {
    // 20 rows stays within allRowsMadeUpTo and 5000 goes past it, so each branch runs once.
    for (const int rows : {20, 5000}) {
        AssistantNativeTableBlockCard card(tableInputs(sampleTable(rows)));
        AdaptiveAssistantNativeTableContent* content = card.content();
        const bool isLong = !content->table()->makesAllRows();
        EXPECT_EQ(isLong, rows > NativeMarkdownTableView::allRowsMadeUpTo);
        const int reloads = content->table()->reloadCount();
        // Three widths inside one turn of the event loop, with no events processed between them.
        for (const qreal width : {400, 600, 700})
            content->updateAvailableWidth(width);
        // A short table reloads for each width, three times. A long table has not reloaded yet.
        EXPECT_EQ(content->table()->reloadCount() - reloads, isLong ? 0 : 3) << rows << " rows";
        // waitUntil runs the event loop, which lets the long table apply the last width, 700.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return content->table()->currentModel()->availableWidth == 700; }));
        // The long table has reloaded once in all, at the last width.
        EXPECT_EQ(content->table()->reloadCount() - reloads, isLong ? 1 : 3) << rows << " rows";
        // The deferred result matches a model built directly at 700.
        EXPECT_EQ(content->table()->currentModel()->columnWidths, card.makeViewModel(700).columnWidths);
        // After the reload the content area's height equals the table's content height.
        EXPECT_EQ(content->height(), content->table()->contentSize().height());
    }
}

TEST(AssistantNativeTableBlockCard, ButtonsHideWhileStreamingAndCopyHandsTheMarkdown) {
    Window window(ColorScheme::light, {600, 400});
    auto* layout = new QVBoxLayout(&window);
    AssistantNativeTableBlockCard::Inputs inputs = tableInputs(sampleTable(2));
    // Streaming with both actions turned off and fixed streaming column widths of 60 each.
    inputs.isStreaming = true;
    inputs.showsCopyAction = false;
    inputs.showsBackfillActions = false;
    inputs.streamingColumnWidths = QList<qreal>{60, 60, 60};
    auto* card = new AssistantNativeTableBlockCard(inputs);
    layout->addWidget(card);
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(card->copyButton()->isHidden());
    EXPECT_TRUE(card->backfillButton()->isHidden());
    // Streaming cells cannot be selected.
    EXPECT_FALSE(card->content()->table()->cellView(1, 0)->isSelectable());

    inputs.isStreaming = false;
    // Streaming widths are cleared once streaming ends, so the card measures its own column
    // widths.
    inputs.streamingColumnWidths.reset();
    inputs.showsCopyAction = true;
    inputs.showsBackfillActions = true;
    card->setInputs(inputs);
    // The button appears after setInputs re-lays out the card, so the test waits up to five
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->copyButton()->isVisible(); }, 5000));
    EXPECT_TRUE(card->content()->table()->cellView(2, 1)->isSelectable());
    QSignalSpy copied(card, &AssistantNativeTableBlockCard::copyContentRequested);
    QSignalSpy backfilled(card, &AssistantNativeTableBlockCard::backfillContentRequested);
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    QTest::mouseClick(card->backfillButton(), Qt::LeftButton);
    ASSERT_EQ(copied.count(), 1);
    // Both buttons hand over the table's whole Markdown source, not what the cells display.
    EXPECT_EQ(copied.first().first().toString(), inputs.table.markdownText());
    ASSERT_EQ(backfilled.count(), 1);
    EXPECT_EQ(backfilled.first().first().toString(), inputs.table.markdownText());
    // Right after copying, the button shows a checkmark and is not mirrored.
    EXPECT_TRUE(card->didCopy());
    EXPECT_EQ(card->copyButton()->symbolName(), QStringLiteral("checkmark"));
    EXPECT_FALSE(card->copyButton()->isMirrored());
    // didCopy clears on its own within five seconds, and the button then reports mirrored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->didCopy(); }, 5000));
    EXPECT_TRUE(card->copyButton()->isMirrored());
}

// Select-all in a cell's text, or in the table holding the focus, selects the whole table: every
// cell shows all its text selected, and the copy key copies what the copy button does. A click in a
// cell then selects in that cell alone again.
TEST(AssistantNativeTableBlockCard, SelectAllInACellSelectsTheWholeTable) {
    Window window(ColorScheme::light, {600, 400});
    auto* layout = new QVBoxLayout(&window);
    const AssistantNativeTableBlockCard::Inputs inputs = tableInputs(sampleTable(3));
    auto* card = new AssistantNativeTableBlockCard(inputs);
    layout->addWidget(card);
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    NativeMarkdownTableView* table = card->content()->table();
    // Row 2 is made and shown only after layout, so the test waits before reading cells.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->cellView(2, 0) && table->cellView(2, 0)->isVisible(); }, 5000));
    // A cell counts as selected only when its whole non-empty text is selected, so padded empty
    // cells never count.
    const auto selected = [&](int row, int column) {
        ConversationSelectableTextView* text = table->cellView(row, column)->textView();
        return text->selectedRange() == ConversationSelectableTextView::Range{0, text->textLength()} &&
               text->textLength() > 0;
    };
    const auto cellsSelected = [&] {
        int count = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column)
                count += selected(row, column) ? 1 : 0;
        }
        return count;
    };
    // Counts the cells that hold any text. For sampleTable(3) that is 2 headers, 1 cell in the
    // padded first row and 3 in each of the other two rows: 9.
    int withText = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column)
            withText += table->cellView(row, column)->textView()->textLength() > 0 ? 1 : 0;
    }
    ASSERT_GT(withText, 3);

    // Select-all is tried once with the cell's text focused and once with the table focused.
    for (const bool inCell : {true, false}) {
        SCOPED_TRACE(inCell ? "in a cell's text" : "in the table");
        ConversationSelectableTextView* clicked = table->cellView(1, 0)->textView();
        // A click at x = 4 on the cell's middle line puts the focus in that cell and clears any
        // whole-table selection left from the previous round.
        QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(4, clicked->height() / 2));
        ASSERT_EQ(cellsSelected(), 0);
        QWidget* target = clicked;
        if (!inCell) {
            // The table takes the focus itself, so Ctrl+A reaches the table and not a cell.
            table->setFocus(Qt::TabFocusReason);
            target = table;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == target; }, 5000));
        // Every cell with text must end up fully selected and the table must report a whole-table
        // selection.
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(cellsSelected(), withText);
        EXPECT_TRUE(table->isWholeTableSelected());
        QSignalSpy copied(card, &AssistantNativeTableBlockCard::copyContentRequested);
        // Ctrl+C emits the same Markdown source the copy button hands over, and the selection
        // stays in place.
        QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
        ASSERT_EQ(copied.count(), 1);
        EXPECT_EQ(copied.first().first().toString(), inputs.table.markdownText());
        EXPECT_EQ(cellsSelected(), withText);
        if (inCell) {
            EXPECT_TRUE(saveScreenshot(window, QStringLiteral("table-whole-selected"), ColorScheme::light));
        }
    }
    ConversationSelectableTextView* other = table->cellView(2, 1)->textView();
    // A click in another cell ends the whole-table selection and leaves no cell fully selected.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(4, other->height() / 2));
    EXPECT_EQ(cellsSelected(), 0);
    EXPECT_FALSE(table->isWholeTableSelected());
}

TEST(AssistantNativeTableBlockCard, WideTablesScrollSidewaysAndNarrowOnesFillTheCard) {
    Window window(ColorScheme::light, {560, 700});
    auto* layout = new QVBoxLayout(&window);
    // Two columns fit the card; six columns do not.
    auto* narrow = new AssistantNativeTableBlockCard(tableInputs(sampleTable(2, 2)));
    auto* wide = new AssistantNativeTableBlockCard(tableInputs(sampleTable(3, 6)));
    layout->addWidget(narrow);
    layout->addWidget(wide);
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A card has settled once its content's available width equals its viewport's width.
    const auto settled = [](AssistantNativeTableBlockCard* card) {
        return card->content()->availableWidth() == card->content()->viewport()->width();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(narrow) && settled(wide); }, 5000));
    // The narrow table is stretched to the viewport's width, leaving no horizontal scroll range.
    EXPECT_EQ(narrow->content()->table()->width(), narrow->content()->viewport()->width());
    EXPECT_EQ(narrow->content()->horizontalScrollBar()->maximum(), 0);
    // The wide table is wider than the viewport and can scroll sideways, but the built-in bar
    // stays off; the thin-bar test checks the overlay bar shown instead.
    EXPECT_GT(wide->content()->table()->width(), wide->content()->viewport()->width());
    EXPECT_GT(wide->content()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(wide->content()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The content is as tall as its table.
    EXPECT_EQ(wide->content()->height(), wide->content()->table()->height());
}

// A table is often taller than the list around it: the vertical wheel over it is always left
// unaccepted, so that it goes on to the list. Shift with the wheel moves a table wider than its
// card sideways a step at a time (down: on to the right), and so does a horizontal wheel; at the
// table's ends Shift with the wheel is taken and does nothing (the list would page), and a
// horizontal turn goes on to the list.
TEST(AssistantNativeTableBlockCard, TheVerticalWheelGoesToTheListAndShiftOrASidewaysWheelMovesAWideTable) {
    Window window(ColorScheme::light, {300, 300});
    auto* layout = new QVBoxLayout(&window);
    auto* wide = new AssistantNativeTableBlockCard(tableInputs(sampleTable(3, 6)));
    auto* narrow = new AssistantNativeTableBlockCard(tableInputs(sampleTable(1, 2)));
    layout->addWidget(wide);
    layout->addWidget(narrow);
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = wide->content()->horizontalScrollBar();
    // Waits until the scroll range exceeds a page step by 60, so the middle start has room in both
    // directions and a single step cannot reach either end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > bar->pageStep() + 60; }, 5000));
    enum class From { start, middle, end };
    const struct Case {
        const char* what;
        AssistantNativeTableBlockCard* card;
        From from;
        QPoint angle;
        Qt::KeyboardModifiers modifiers;
        bool accepted;
        // With angle deltas, y = -120 is one notch down and x = -120 is one notch to the right.
        int moved;  // -1: left, 0: stays, 1: right (by less than a page)
    } cases[] = {
        {"down at the start", wide, From::start, {0, -120}, Qt::NoModifier, false, 0},
        {"down in the middle", wide, From::middle, {0, -120}, Qt::NoModifier, false, 0},
        {"up in the middle", wide, From::middle, {0, 120}, Qt::NoModifier, false, 0},
        {"up at the end", wide, From::end, {0, 120}, Qt::NoModifier, false, 0},
        {"shift+down at the start", wide, From::start, {0, -120}, Qt::ShiftModifier, true, 1},
        {"shift+up at the end", wide, From::end, {0, 120}, Qt::ShiftModifier, true, -1},
        {"shift+down at the end", wide, From::end, {0, -120}, Qt::ShiftModifier, true, 0},
        {"right at the start", wide, From::start, {-120, 0}, Qt::NoModifier, true, 1},
        {"left at the end", wide, From::end, {120, 0}, Qt::NoModifier, true, -1},
        {"right at the end", wide, From::end, {-120, 0}, Qt::NoModifier, false, 0},
        {"down over a table that fits", narrow, From::start, {0, -120}, Qt::NoModifier, false, 0},
        {"shift+down over a table that fits", narrow, From::start, {0, -120}, Qt::ShiftModifier, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QScrollBar* moving = c.card->content()->horizontalScrollBar();
        // Start is 0, end is the maximum, and the middle is half the maximum.
        moving->setValue(c.from == From::start ? 0 : c.from == From::end ? moving->maximum() : moving->maximum() / 2);
        const int before = moving->value();
        // Where a turn that the cells leave arrives (the real wheel's way up from a cell goes
        // through the message list's test).
        QWidget* viewport = c.card->content()->viewport();
        // The event goes straight to the content's viewport centre, the point a turn left
        // unaccepted by the cells reaches.
        const QPointF at = QRectF(viewport->rect()).center();
        // No pixel delta, only the angle delta, with no scroll phase and not inverted.
        QWheelEvent turn(at, viewport->mapToGlobal(at), QPoint(), c.angle, Qt::NoButton, c.modifiers, Qt::NoScrollPhase,
                         false);
        QApplication::sendEvent(viewport, &turn);
        // Accepted means the table took the turn; unaccepted means it goes on to the list.
        EXPECT_EQ(turn.isAccepted(), c.accepted);
        const int after = moving->value();
        switch (c.moved) {
            case -1:
                EXPECT_LT(after, before);
                break;
            case 0:
                EXPECT_EQ(after, before);
                break;
            case 1:
                EXPECT_GT(after, before);
                // A step moves less than a page.
                EXPECT_LT(after, before + moving->pageStep());
                break;
        }
    }
}

// A table wider than its card shows a thin bar over its bottom edge, its handle where the part in
// sight lies; a table that fits shows none. Drawn in both schemes.
TEST(AssistantNativeTableBlockCard, AWideTableShowsAThinBarOverItsBottomEdge) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        Window window(scheme, {460, 420});
        auto* layout = new QVBoxLayout(&window);
        auto* wide = new AssistantNativeTableBlockCard(tableInputs(sampleTable(3, 6), scheme));
        auto* narrow = new AssistantNativeTableBlockCard(tableInputs(sampleTable(1, 2), scheme));
        layout->addWidget(wide);
        layout->addWidget(narrow);
        layout->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        AdaptiveAssistantNativeTableContent* content = wide->content();
        QScrollBar* bar = content->horizontalScrollBar();
        // The overlay bar only makes sense once the table has a scroll range.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
        OverlayScrollBar* sign = content->sidewaysBar();
        ASSERT_NE(sign, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sign->isVisible(); }, 5000));
        // The narrow card's bar object exists but stays hidden, since its table fits.
        EXPECT_FALSE(narrow->content()->sidewaysBar()->isVisible());
        // Over the table's bottom edge, across the whole area.
        EXPECT_EQ(sign->geometry(), QRect(0, content->height() - OverlayScrollBar::thickness, content->width(),
                                          OverlayScrollBar::thickness));
        // The handle follows the table: at the left end, then at the right end.
        const QImage atStart = content->grab().toImage();
        bar->setValue(bar->maximum());
        const QImage atEnd = content->grab().toImage();
        // Grabbed images are in device pixels, so logical points are scaled by this ratio before
        // pixels are read.
        const qreal ratio = atStart.devicePixelRatio();
        // The handle rectangle in the bar's coordinates, shifted by the bar's position into the
        // content's coordinates.
        const QRectF handleAtEnd = sign->handleRect().translated(sign->pos());
        bar->setValue(0);
        const QRectF handleAtStart = sign->handleRect().translated(sign->pos());
        // The handle keeps a two-pixel inset at each end of the track.
        EXPECT_NEAR(handleAtStart.left(), 2, 0.5);
        EXPECT_NEAR(handleAtEnd.right(), content->width() - 2, 0.5);
        // Narrower than the track inside those insets, so the handle can move.
        EXPECT_LT(handleAtStart.width(), content->width() - 4);
        // Drawn: the handle's middle differs from the table beneath it where the handle is, and the
        // same spot shows the table alone once the handle has gone to the other end.
        const auto pixel = [&](const QImage& image, const QPointF& point) {
            return image.pixelColor((point * ratio).toPoint());
        };
        const QPointF startMiddle = handleAtStart.center();
        const QPointF endMiddle = handleAtEnd.center();
        // At each end's handle centre, the image with the handle differs from the image without it
        // by more than the tolerance of 12.
        EXPECT_FALSE(near(pixel(atStart, startMiddle), pixel(atEnd, startMiddle), 12));
        EXPECT_FALSE(near(pixel(atEnd, endMiddle), pixel(atStart, endMiddle), 12));
        // Halfway along for the screenshot.
        bar->setValue(bar->maximum() / 2);
        EXPECT_TRUE(saveScreenshot(window, QStringLiteral("native-table-wide-sign"), scheme));
    }
}

// The extent of the text drawn in a rectangle of an image, across (Qt::Horizontal: the first
// and last column) or down (Qt::Vertical: the first and last row): the lines holding a pixel
// that differs clearly from the rectangle's first pixel (its fill).
std::pair<int, int> inkExtent(const QImage& image, const QRect& area, Qt::Orientation along) {
    // The lines scanned are the rectangle's columns across it and its rows down it.
    const bool columns = along == Qt::Horizontal;
    const auto [firstLine, lastLine] =
        columns ? std::pair{area.left(), area.right()} : std::pair{area.top(), area.bottom()};
    const auto [lineStart, lineEnd] =
        columns ? std::pair{area.top(), area.bottom()} : std::pair{area.left(), area.right()};
    const auto pixel = [&](int line, int at) {
        return columns ? image.pixelColor(line, at) : image.pixelColor(at, line);
    };
    // The fill is read from the rectangle's top-left pixel, so the rectangle must begin on
    // background, not on text.
    const QColor fill = image.pixelColor(area.topLeft());
    int first = -1;
    int last = -1;
    // Each line is scanned only up to its first clearly different pixel (tolerance 40), which is
    // enough to mark that line as holding ink.
    for (int line = firstLine; line <= lastLine; ++line) {
        for (int at = lineStart; at <= lineEnd; ++at) {
            if (!near(pixel(line, at), fill, 40)) {
                if (first < 0)
                    first = line;
                last = line;
                break;
            }
        }
    }
    // {-1, -1} when nothing differs from the fill. For example, ink in columns 12 to 15 of an area
    // spanning 10 to 20 gives {12, 15}.
    return {first, last};
}

TEST(AssistantNativeTableBlockCard, CellsDrawTheirTextByTheColumnsAlignment) {
    // A reply's table as the parser reads it: left, centred and right-aligned columns.
    const struct {
        const char* name;
        AppLanguage language;
        QString markdown;
    } languages[] = {
        {"zh-Hans", AppLanguage::zhHans,
         QStringLiteral("| 名称 | 数量 | 金额 |\n|:---|:---:|---:|\n| 苹果 | 12 | ¥3.50 |\n| 香蕉 | 7 | ¥12.00 |\n")},
        {"en", AppLanguage::en,
         QStringLiteral(
             "| Name | Count | Price |\n|:---|:---:|---:|\n| Apple | 12 | $3.50 |\n| Banana | 7 | $12.00 |\n")},
        {"ja", AppLanguage::ja,
         QStringLiteral("| 名前 | 数量 | 価格 |\n|:---|:---:|---:|\n| りんご | 12 | ¥350 |\n| バナナ | 7 | ¥1200 |\n")},
    };
    // The delimiter row's ":---", ":---:" and "---:" parse to left, centre and right.
    const MarkdownTableColumnAlignment expected[] = {
        MarkdownTableColumnAlignment::left, MarkdownTableColumnAlignment::center, MarkdownTableColumnAlignment::right};
    // Resets the shared language to zhHans when the test leaves, including an early return from a
    // failed ASSERT.
    struct LanguageGuard {
        ~LanguageGuard() { LocalizationManager::shared().setLanguage(AppLanguage::zhHans); }
    } guard;
    for (const auto& language : languages) {
        SCOPED_TRACE(language.name);
        LocalizationManager::shared().setLanguage(language.language);
        const QList<MarkdownBlock> blocks = MarkdownBlockParser::parseBlocks(language.markdown, false);
        ASSERT_EQ(blocks.size(), 1);
        // Each Markdown string must parse to exactly one table block.
        ASSERT_EQ(blocks[0].kind, MarkdownBlock::Kind::table);
        const MarkdownTableData data = blocks[0].table;
        ASSERT_EQ(data.alignments, QList<MarkdownTableColumnAlignment>(std::begin(expected), std::end(expected)));
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(int(scheme));
            Window window(scheme, {620, 220});
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(16, 16, 16, 16);
            auto* card = new AssistantNativeTableBlockCard(tableInputs(data, scheme));
            layout->addWidget(card);
            layout->addStretch(1);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            auto* table = card->findChild<NativeMarkdownTableView*>();
            ASSERT_NE(table, nullptr);
            // Fitted to the card (the columns are far wider than their texts), and every cell's text
            // laid out at the cell's width before its pixels are read.
            const auto laidOut = [&] {
                // Waits until the model has been fitted past the initial width of 1, the content
                // has settled at its viewport's width, and every cell's document is laid out at
                // its view's width.
                if (!table->currentModel() || table->currentModel()->availableWidth <= 1 ||
                    card->content()->availableWidth() != card->content()->viewport()->width())
                    return false;
                for (int row = 0; row < 3; ++row) {
                    for (int column = 0; column < 3; ++column) {
                        const NativeMarkdownTableCellView* cell = table->cellView(row, column);
                        if (!cell || cell->textView()->document().textWidth() != cell->textView()->width())
                            return false;
                    }
                }
                return true;
            };
            ASSERT_TRUE(TestSupport::waitUntil(laidOut));
            // The table is rendered on its own, so the image's coordinates are the table's.
            const QImage image = renderOver(*table, windowColor(scheme));
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(row).arg(column).toStdString());
                    NativeMarkdownTableCellView* cell = table->cellView(row, column);
                    ConversationSelectableTextView* text = cell->textView();
                    // Columns much wider than their texts make a wrong alignment show as a large
                    // offset.
                    ASSERT_GT(text->width(), 100);
                    // Where the laid-out line lies in the cell's text.
                    const QTextLine line = text->document().begin().layout()->lineAt(0);
                    // Where the text actually sits on that line, in the document's coordinates.
                    const QRectF drawn = line.naturalTextRect();
                    const double room = text->width();
                    // Where the text's pixels lie in the cell (inside its insets, off its separator).
                    const QRect inner = text->geometry().translated(cell->pos());
                    const auto [inkLeft, inkRight] = inkExtent(image, inner, Qt::Horizontal);
                    ASSERT_GE(inkLeft, 0) << "the cell shows its text";
                    // Three pixels allow for glyph side bearings between the laid-out rectangle
                    // and the ink.
                    const double slack = 3;
                    switch (expected[column]) {
                        case MarkdownTableColumnAlignment::left:
                            EXPECT_NEAR(drawn.left(), 0, 0.5);
                            EXPECT_NEAR(inkLeft, inner.left(), slack);
                            break;
                        case MarkdownTableColumnAlignment::center:
                            // Centred text has its middle within one pixel of half the room.
                            EXPECT_NEAR(drawn.center().x(), room / 2, 1);
                            EXPECT_NEAR((inkLeft + inkRight) / 2.0, inner.center().x(), slack);
                            break;
                        case MarkdownTableColumnAlignment::right:
                            EXPECT_NEAR(drawn.right(), room, 1);
                            EXPECT_NEAR(inkRight, inner.right(), slack);
                            break;
                    }
                }
            }
            EXPECT_TRUE(
                saveScreenshot(window, QStringLiteral("table-aligned-%1").arg(QLatin1String(language.name)), scheme));
        }
    }
}

// Cells of one row set their text on one baseline whatever its script: digits, Chinese, Latin
// and kana side by side (each alone in its cell, so each line has only its own font's height).
TEST(NativeMarkdownTableView, CellsOfARowShareTheirBaselineWhateverTheScript) {
    NativeMarkdownTableViewModel m;
    m.rows << Row{
        0, {QStringLiteral("年份"), QStringLiteral("城市"), QStringLiteral("Item"), QStringLiteral("名前")}, true};
    m.rows << Row{
        1, {QStringLiteral("2024"), QStringLiteral("北京市"), QStringLiteral("Milk"), QStringLiteral("りんご")}, false};
    m.rows << Row{
        2,
        {QStringLiteral("**1200**"), QStringLiteral("上海"), QStringLiteral("Bread"), QStringLiteral("バナナ")},
        false};
    // Mixed alignments, so the baseline check covers texts placed at different horizontal
    // positions.
    m.alignments = {MarkdownTableColumnAlignment::right, MarkdownTableColumnAlignment::left,
                    MarkdownTableColumnAlignment::left, MarkdownTableColumnAlignment::center};
    // Four columns of 110 fill the 440 available width.
    m.columnWidths = {110, 110, 110, 110};
    m.availableWidth = 440;
    m.fontSize = 16;
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(int(scheme));
        // The same model is reused and only its scheme changes on each pass.
        m.colorScheme = scheme;
        Window window(scheme, {480, 200});
        auto* table = new NativeMarkdownTableView(&window);
        // The table is moved off the window's corner. It is rendered on its own below, so the
        // offset does not enter the measurements.
        table->move(20, 20);
        table->apply(m);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Pixels are read only after every cell's document has been laid out at its view's width.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            for (NativeMarkdownTableCellView* cell : cells(*table)) {
                if (cell->textView()->document().textWidth() != cell->textView()->width())
                    return false;
            }
            return true;
        }));
        const QImage image = renderOver(*table, windowColor(scheme));
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(row);
            QList<qreal> baselines;
            QList<int> inkBottoms;
            QList<double> inkMiddles;
            for (int column = 0; column < 4; ++column) {
                NativeMarkdownTableCellView* cell = table->cellView(row, column);
                ConversationSelectableTextView* text = cell->textView();
                // The first line's baseline, where the cell lays its text out, in the table.
                const QTextLine line = text->document().begin().layout()->lineAt(0);
                const QPointF origin = text->mapTo(table, QPoint(0, 0));
                // Baseline in table coordinates: the text view's origin in the table, plus the
                // block's top, the line's top and the line's ascent.
                baselines << origin.y() +
                                 text->document().documentLayout()->blockBoundingRect(text->document().begin()).top() +
                                 line.y() + line.ascent();
                // Where its pixels are: off the separator along the cell's right edge.
                const QRect inner = text->geometry().translated(cell->pos()).adjusted(0, -4, 0, 4);
                const auto [top, bottom] = inkExtent(image, inner, Qt::Vertical);
                ASSERT_GE(top, 0) << "column " << column << " shows its text";
                inkBottoms << bottom;
                inkMiddles << (top + bottom) / 2.0;
            }
            // The laid-out baselines in a row differ by at most one pixel.
            const auto [lowest, highest] = std::minmax_element(baselines.cbegin(), baselines.cend());
            EXPECT_LE(*highest - *lowest, 1.0) << "laid-out baselines " << baselines[0] << " " << baselines[1] << " "
                                               << baselines[2] << " " << baselines[3];
            // Digits, Latin and kana sit on the baseline; Chinese glyphs reach a little below it.
            const auto [inkLow, inkHigh] = std::minmax_element(inkBottoms.cbegin(), inkBottoms.cend());
            // Ink bottoms may differ by two pixels, and ink middles below by 2.5.
            EXPECT_LE(*inkHigh - *inkLow, 2) << "ink bottoms " << inkBottoms[0] << " " << inkBottoms[1] << " "
                                             << inkBottoms[2] << " " << inkBottoms[3];
            const auto [middleLow, middleHigh] = std::minmax_element(inkMiddles.cbegin(), inkMiddles.cend());
            EXPECT_LE(*middleHigh - *middleLow, 2.5) << "ink middles " << inkMiddles[0] << " " << inkMiddles[1] << " "
                                                     << inkMiddles[2] << " " << inkMiddles[3];
        }
        EXPECT_TRUE(saveScreenshot(window, QStringLiteral("table-scripts"), scheme));
    }
}

TEST(TableCards, Screenshots) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Window window(scheme, {560, 560});
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        MarkdownTableData narrow;
        narrow.headers = {QStringLiteral("城市"), QStringLiteral("特色")};
        // The narrow card mixes bold, inline code and a bare address so its screenshot shows each
        // kind of cell text.
        narrow.rows = {{QStringLiteral("北京"), QStringLiteral("**烤鸭**与胡同")},
                       {QStringLiteral("成都"), QStringLiteral("火锅、熊猫，`慢生活`")},
                       {QStringLiteral("杭州"), QStringLiteral("西湖 https://example.com")}};
        layout->addWidget(new AssistantNativeTableBlockCard(tableInputs(narrow, scheme)));
        // A six-column table that is wider than the card, for the sideways bar.
        layout->addWidget(new AssistantNativeTableBlockCard(tableInputs(sampleTable(4, 6), scheme)));
        layout->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Gives queued layout and paint events 50 ms to run before the capture.
        QTest::qWait(50);
        EXPECT_TRUE(saveScreenshot(window, QStringLiteral("table-cards"), scheme));
    }
}

}  // namespace

#include "NativeTableTest.moc"
