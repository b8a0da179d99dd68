// The list that builds only the rows in or near view, in a real window: which rows exist, where
// they stand, what a change of the items touches, and how the measured heights settle; and the
// two-line titles whose one-line width gives a row's height.
#include "TestSupport.h"
#include "ui_kit/TwoLineTitle.h"
#include "ui_kit/VirtualRowList.h"

#include <QFontDatabase>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace {

using TestSupport::waitUntil;

constexpr int kOneLine = 24;
constexpr int kTwoLines = 44;
constexpr int kSpacing = 3;
const QMargins kPadding(8, 10, 8, 8);

// Items with a title each and a one-line width: a row is one line when that width fits.
// Rows not measured yet are guessed one line.
class Items : public VirtualRowList::Delegate {
public:
    explicit Items(int count) {
        for (int i = 0; i < count; ++i)
            add(i, QStringLiteral("item %1").arg(i), i % 3 == 0 ? 900 : 100);
    }
    void add(int at, const QString& title, qreal width) {
        keys.insert(at, QUuid::createUuid());
        titles.insert(at, title);
        widths.insert(at, width);
    }
    void remove(int at) {
        keys.removeAt(at);
        titles.removeAt(at);
        widths.removeAt(at);
    }
    void move(int from, int to) {
        keys.move(from, to);
        titles.move(from, to);
        widths.move(from, to);
    }
    int exactHeight(int index, int width) const { return rowHeight(widths[index], width); }

    QWidget* createRow(QWidget* parent) override { return new QLabel(parent); }
    void bindRow(QWidget* row, int index) override {
        static_cast<QLabel*>(row)->setText(titles[index]);
        // A row is filled at the width it shows at, so it fits its content once.
        if (list && row->width() != list->rowRect(index).width())
            ++misfits;
    }
    qreal measureRow(int index, bool exact) override {
        if (!exact)
            return 0;
        ++exactMeasures;
        return widths[index];
    }
    int rowHeight(qreal measure, int width) const override { return measure <= width ? kOneLine : kTwoLines; }

    QList<QUuid> keys;
    QStringList titles;
    QList<qreal> widths;
    int exactMeasures = 0;
    const VirtualRowList* list = nullptr;
    int misfits = 0;  // rows filled at another width than their own
};

struct Fixture {
    Items items;
    QWidget window;
    VirtualRowList* list = nullptr;

    explicit Fixture(int count, QSize size = {320, 400}) : items(count) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new VirtualRowList(items);
        items.list = list;
        list->setPadding(kPadding);
        list->setSpacing(kSpacing);
        layout->addWidget(list);
        list->setRows(items.keys);
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    int exactContentHeight() const {
        int height = kPadding.top() + kPadding.bottom();
        for (int i = 0; i < items.keys.size(); ++i)
            height += items.exactHeight(i, list->viewport()->width() - 16) + (i > 0 ? kSpacing : 0);
        return height;
    }
    // Most rows a window of the viewport and its margins can hold.
    int mostBuilt() const {
        return int(list->viewport()->height() * (1 + 2 * VirtualRowList::buildMargin)) / kOneLine + 2;
    }
    void wheel(int notches) {
        QWidget* viewport = list->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }

    // Every built row shows its item where the list puts it, and every row in view is built.
    void expectRowsRight() const {
        const int offset = list->scrollOffset();
        const QList<QWidget*> built = list->builtRows();
        EXPECT_LE(built.size(), mostBuilt());
        int previousIndex = -1;
        for (QWidget* row : built) {
            const std::optional<QUuid> key = list->keyOf(row);
            ASSERT_TRUE(key.has_value());
            const int index = list->indexOf(*key);
            ASSERT_GE(index, 0);
            EXPECT_EQ(items.keys[index], *key);
            EXPECT_EQ(list->indexOfRow(row), index);
            EXPECT_GT(index, previousIndex);
            previousIndex = index;
            EXPECT_EQ(static_cast<QLabel*>(row)->text(), items.titles[index]);
            EXPECT_EQ(row->geometry(), list->rowRect(index).translated(0, -offset)) << index;
            EXPECT_TRUE(row->isVisible());
        }
        EXPECT_EQ(list->indexOfRow(list->viewport()), -1);
        EXPECT_EQ(items.misfits, 0);
        const QRect view(0, offset, list->viewport()->width(), list->viewport()->height());
        for (int i = 0; i < items.keys.size(); ++i) {
            if (list->rowRect(i).intersects(view)) {
                QWidget* row = list->rowWidget(items.keys[i]);
                ASSERT_NE(row, nullptr) << "row " << i << " in view is not built";
                EXPECT_EQ(list->rowRect(i).height(), items.exactHeight(i, list->rowRect(i).width())) << i;
            }
        }
    }
};

TEST(VirtualRowList, BuildsOnlyTheRowsNearTheViewAndReusesThemWhileScrolling) {
    Fixture f(5000);
    ASSERT_EQ(f.list->count(), 5000);
    f.expectRowsRight();
    EXPECT_EQ(f.list->rowWidget(f.items.keys[0])->y(), kPadding.top());
    const int created = f.list->createdRowCount();
    EXPECT_LE(created, f.mostBuilt());

    // Wheel notches down through some hundreds of rows, then to the end and back to the top.
    for (int step = 1; step <= 120; ++step) {
        f.wheel(1);
        if (step % 30 == 0) {
            ASSERT_NO_FATAL_FAILURE(f.expectRowsRight()) << step;
        }
    }
    EXPECT_GT(f.list->scrollOffset(), 120 * 50);
    f.list->setScrollOffset(f.list->verticalScrollBar()->maximum());
    ASSERT_NO_FATAL_FAILURE(f.expectRowsRight());
    // At the end the last row stands its padding above the bottom of the view.
    QWidget* last = f.list->rowWidget(f.items.keys.last());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->geometry().bottom() + 1 + kPadding.bottom(), f.list->viewport()->height());
    f.list->setScrollOffset(0);
    ASSERT_NO_FATAL_FAILURE(f.expectRowsRight());
    // The rows were reused: scrolling past thousands of rows made hardly any new ones.
    EXPECT_LE(f.list->createdRowCount(), created + 16);
}

TEST(VirtualRowList, AChangeFillsOnlyTheRowsThatChanged) {
    struct Case {
        const char* name;
        std::function<QSet<QUuid>(Items&)> change;  // changes the items, returns the changed ones
        int fillings;                               // rows filled again or anew
        int orMore = 0;                             // a row may come into the window's end as the rows above it move up
    };
    const QList<Case> cases = {
        {"a far row to the top",
         [](Items& items) {
             items.move(2000, 0);
             return QSet<QUuid>{};
         },
         1},
        {"a new row at the top",
         [](Items& items) {
             items.add(0, QStringLiteral("new"), 100);
             return QSet<QUuid>{};
         },
         1},
        {"a shown row renamed to two lines",
         [](Items& items) {
             items.titles[3] = QStringLiteral("renamed");
             items.widths[3] = 900;
             return QSet<QUuid>{items.keys[3]};
         },
         1},
        {"a far row renamed", [](Items& items) { return QSet<QUuid>{items.keys[3000]}; }, 0},
        {"a shown row removed",
         [](Items& items) {
             items.remove(1);
             return QSet<QUuid>{};
         },
         0, 1},
        {"a shown row to the top",
         [](Items& items) {
             items.move(5, 0);
             return QSet<QUuid>{};
         },
         0},
        {"two shown rows swapped",
         [](Items& items) {
             items.move(2, 4);
             items.move(3, 2);
             return QSet<QUuid>{};
         },
         0},
    };
    Fixture f(5000);
    ASSERT_TRUE(waitUntil([&] { return f.list->isFullyMeasured(); }));
    for (const Case& c : cases) {
        QHash<QUuid, QWidget*> before;
        for (QWidget* row : f.list->builtRows())
            before.insert(*f.list->keyOf(row), row);
        const int fillings = f.list->bindCount();
        const QSet<QUuid> changed = c.change(f.items);
        f.list->setRows(f.items.keys, changed);
        EXPECT_GE(f.list->bindCount() - fillings, c.fillings) << c.name;
        EXPECT_LE(f.list->bindCount() - fillings, c.fillings + c.orMore) << c.name;
        // Rows of items that stay keep their widget.
        for (QWidget* row : f.list->builtRows()) {
            const QUuid key = *f.list->keyOf(row);
            if (before.contains(key)) {
                EXPECT_EQ(before.value(key), row) << c.name;
            }
        }
        ASSERT_NO_FATAL_FAILURE(f.expectRowsRight()) << c.name;
    }
}

TEST(VirtualRowList, TheScrollRangeBecomesExactWhileTheViewKeepsItsRow) {
    Fixture f(3000);
    // New items: far rows start as guesses (one line each); a third of them take two.
    f.items = Items(3000);
    f.list->setRows(f.items.keys);
    ASSERT_FALSE(f.list->isFullyMeasured());
    f.list->setScrollOffset(30000);
    // (The rows just above the view were measured at once, moving the offset with them.)
    const int offset = f.list->scrollOffset();
    QWidget* top = nullptr;
    for (QWidget* row : f.list->builtRows()) {
        if (row->geometry().bottom() >= 0) {
            top = row;
            break;
        }
    }
    ASSERT_NE(top, nullptr);
    const QUuid topKey = *f.list->keyOf(top);
    const int topY = top->y();
    ASSERT_TRUE(waitUntil([&] { return f.list->isFullyMeasured(); }));
    EXPECT_EQ(f.list->contentHeight(), f.exactContentHeight());
    EXPECT_EQ(f.list->verticalScrollBar()->maximum(), f.exactContentHeight() - f.list->viewport()->height());
    // The rows above were measured meanwhile; the row at the top of the view stayed where it was.
    EXPECT_NE(f.list->scrollOffset(), offset);
    ASSERT_NE(f.list->rowWidget(topKey), nullptr);
    EXPECT_EQ(f.list->rowWidget(topKey)->y(), topY);
    ASSERT_NO_FATAL_FAILURE(f.expectRowsRight());

    // A narrower list re-derives every height from the measures it has, measuring nothing again.
    const int measures = f.items.exactMeasures;
    for (int width : {95 + 16, 320, 1000}) {
        f.window.resize(width, 400);
        ASSERT_TRUE(waitUntil([&] { return f.list->viewport()->width() == width; }));
        EXPECT_EQ(f.list->contentHeight(), f.exactContentHeight()) << width;
        ASSERT_NO_FATAL_FAILURE(f.expectRowsRight()) << width;
    }
    EXPECT_EQ(f.items.exactMeasures, measures);
}

}  // namespace

namespace {

// A list knows a row's line count from the title's one-line width; the row must draw exactly
// that many lines at every width.
TEST(TwoLineTitle, TheOneLineWidthDecidesTheLinesDrawn) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(13);
    const QStringList titles = {
        QStringLiteral("短"),
        QStringLiteral("周报提纲：本周完成的工作与下周计划"),
        QStringLiteral("How do I keep a long list of sessions fast when every send changes it?"),
        QStringLiteral("旅行の持ち物リストと、出発前に確認しておきたいことのまとめ"),
        QStringLiteral("Line one\nline two\nline three of a title with breaks"),
        QStringLiteral("https://example.com/a/very/long/address/without/any/spaces/in/it/at/all"),
    };
    for (const QString& title : titles) {
        const qreal natural = TwoLineTitle::naturalWidth(title, font);
        for (int width = 40; width <= 420; width += 7) {
            const QStringList lines = TwoLineTitle::lines(title, font, width);
            ASSERT_EQ(lines.size(), TwoLineTitle::lineCount(natural, width)) << title.toStdString() << " " << width;
            const QString flat = TwoLineTitle::flattened(title);
            if (lines.size() == 1) {
                EXPECT_EQ(lines[0], flat);
                continue;
            }
            EXPECT_TRUE(flat.startsWith(lines[0])) << title.toStdString() << " " << width;
            for (const QString& line : lines)
                EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), width + 0.5) << line.toStdString();
            // What does not fit in two lines is cut with an ellipsis.
            const bool whole =
                (lines[0] + u' ' + lines[1]).simplified() == flat.simplified() || (lines[0] + lines[1]) == flat;
            EXPECT_TRUE(whole || lines[1].endsWith(QChar(0x2026))) << title.toStdString() << " " << width;
        }
    }
}

}  // namespace
