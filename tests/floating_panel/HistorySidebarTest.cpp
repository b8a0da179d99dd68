// The history sidebar over a real PanelState: rows, selection, deletion request and resizing.
#include "SurfaceTestSupport.h"
#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "ui_kit/SidebarResizeHandle.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using ConversationTest::waitUntil;

namespace {

class HistorySidebarTest : public SurfaceFixture {
protected:
    void build(ColorScheme scheme = ColorScheme::light, double width = 300) {
        sidebar = std::make_unique<FloatingHistorySidebarView>(*state, *localization);
        sidebar->setInputs({width, scheme});
        sidebar->resize(int(width) + 12, 480);
        sidebar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    }
    void TearDown() override {
        sidebar.reset();
        SurfaceFixture::TearDown();
    }
    QList<QUuid> addSessions(const QStringList& titles) {
        QList<QUuid> ids;
        QDateTime time = QDateTime::currentDateTimeUtc();
        for (const QString& title : titles) {
            const QUuid id = QUuid::createUuid();
            state->upsertSessionSummary(id, title, time, time);
            time = time.addSecs(-60);
            ids.append(id);
        }
        return ids;
    }

    std::unique_ptr<FloatingHistorySidebarView> sidebar;
};

TEST_F(HistorySidebarTest, SizesFollowTheFontSize) {
    struct Case {
        double fs, text, padding, empty;
    };
    for (const Case& c : {Case{14, 13, 6, 12}, Case{24, 21, 10, 22}}) {
        state->setUIFontSize(c.fs);
        build();
        ASSERT_TRUE(sidebar->emptyLabel()->isVisible());
        EXPECT_FALSE(sidebar->list()->isVisible());
        EXPECT_EQ(sidebar->emptyLabel()->text(), QStringLiteral("暂无对话"));
        EXPECT_NEAR(sidebar->emptyLabel()->font().pointSizeF(), AppFont::pointSizeFor(c.empty), 0.01);
        EXPECT_EQ(FloatingHistorySessionRow::textSize(c.fs), c.text);
        EXPECT_EQ(FloatingHistorySessionRow::verticalPadding(c.fs), c.padding);
        addSessions({QStringLiteral("一个会话")});
        FloatingHistorySessionRow* row = sidebar->rowsInOrder().first();
        EXPECT_NEAR(row->textFont().pointSizeF(), AppFont::pointSizeFor(c.text), 0.01);
        EXPECT_EQ(row->height(), qCeil(QFontMetricsF(row->textFont()).lineSpacing() + 2 * c.padding));
        EXPECT_FALSE(sidebar->emptyLabel()->isVisible());
        sidebar.reset();
        state->removeSessionLocally(state->sessionHistory().first().id);
    }
}

TEST_F(HistorySidebarTest, OneSelectedRowLongTitlesAndClicks) {
    const QString longTitle = QStringLiteral(
        "<b>不是粗体</b> 这是一个非常非常长的会话标题，它会超过两行的宽度，一直写下去，直到第三行也装不下为止，"
        "再多写一些文字");
    const QList<QUuid> ids = addSessions({QStringLiteral("第一个"), longTitle, QStringLiteral("第三个")});
    build(ColorScheme::light, 220);
    const auto rows = sidebar->rowsInOrder();
    ASSERT_EQ(rows.size(), 3);
    auto selectedCount = [&] {
        int n = 0;
        for (auto* row : sidebar->rowsInOrder())
            n += row->inputs().isSelected ? 1 : 0;
        return n;
    };
    EXPECT_EQ(selectedCount(), 0);  // no active session

    // The long title is cut at two lines; its tooltip holds all of it, literally.
    EXPECT_EQ(rows[1]->shownLines().size(), 2);
    EXPECT_TRUE(rows[1]->shownLines().last().endsWith(QChar(0x2026)));
    EXPECT_EQ(rows[1]->toolTip(), longTitle.toHtmlEscaped());

    QSignalSpy focus(state.get(), &PanelState::composerFocusTokenChanged);
    QTest::mouseClick(rows[2], Qt::LeftButton);
    EXPECT_EQ(state->activeSessionID(), ids[2]);
    EXPECT_EQ(selectedCount(), 1);
    EXPECT_TRUE(rows[2]->inputs().isSelected);
    EXPECT_EQ(rows[2]->currentFill(), AppPalette::sessionRowSelectedFill().light);
    // The active session again only asks for the composer's focus.
    const int before = focus.count();
    QTest::mouseClick(rows[2], Qt::LeftButton);
    EXPECT_EQ(state->activeSessionID(), ids[2]);
    EXPECT_EQ(focus.count(), before + 1);
}

TEST_F(HistorySidebarTest, DeleteItemOnlyAsksForTheDeletion) {
    const QList<QUuid> ids = addSessions({QStringLiteral("留下"), QStringLiteral("要删除的")});
    build();
    QSignalSpy requests(sidebar.get(), &FloatingHistorySidebarView::deletionRequested);
    FloatingHistorySessionRow* row = sidebar->row(ids[1]);
    ASSERT_EQ(row->actions().size(), 1);
    EXPECT_EQ(row->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(row->deleteAction()->text(), QStringLiteral("删除对话"));
    row->deleteAction()->trigger();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].value<ChatSessionSummary>().id, ids[1]);
    EXPECT_EQ(state->sessionHistory().size(), 2);
}

TEST_F(HistorySidebarTest, DragProposesStartPlusTranslationWhateverTheWidth) {
    build(ColorScheme::light, 300);
    SidebarResizeHandle* handle = sidebar->resizeHandle();
    QList<double> proposed;
    QObject::connect(sidebar.get(), &FloatingHistorySidebarView::widthProposed, [&](double w) { proposed << w; });
    EXPECT_EQ(sidebar->lineOpacity(), 0.1);
    QEnterEvent enter(QPointF(6, 6), QPointF(6, 6), handle->mapToGlobal(QPointF(6, 6)));
    QApplication::sendEvent(handle, &enter);
    EXPECT_EQ(sidebar->lineOpacity(), 0.18);
    EXPECT_EQ(handle->lineOpacity(), 0.18);

    const QPoint start(6, 100);
    const QPoint startInWindow = handle->mapTo(sidebar.get(), start);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(20, 0));
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_EQ(proposed.last(), 320);
    EXPECT_EQ(sidebar->resizeStartWidth(), 300);
    EXPECT_EQ(handle->lineOpacity(), 0.3);
    // The owner applies another width meanwhile (its clamp, say): the strip moves, the start stays.
    sidebar->setInputs({480, ColorScheme::light});
    ASSERT_TRUE(waitUntil([&] { return handle->x() == 480 && sidebar->width() == 492; }));
    ConversationTest::spin(100);
    const QPoint fiftyRight = handle->mapFrom(sidebar.get(), startInWindow + QPoint(50, 0));
    QTest::mouseMove(handle, fiftyRight);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, fiftyRight);
    ASSERT_EQ(proposed.size(), 3);
    EXPECT_EQ(proposed[1], 350);
    EXPECT_EQ(proposed[2], 350);
    EXPECT_EQ(sidebar->resizeStartWidth(), std::nullopt);
    EXPECT_EQ(handle->lineOpacity(), 0.18);

    // A click without movement proposes the current width once.
    proposed.clear();
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(6, 50));
    EXPECT_EQ(proposed, (QList<double>{480}));
    EXPECT_EQ(sidebar->resizeStartWidth(), std::nullopt);
}

TEST_F(HistorySidebarTest, Screenshots) {
    const QList<QUuid> ids =
        addSessions({QStringLiteral("解释量子纠缠"), QStringLiteral("周报提纲：本周完成的工作与下周计划"),
                     QStringLiteral("Python 列表去重"), QStringLiteral("旅行清单"), QStringLiteral("新对话")});
    state->selectSession(ids[1]);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        build(scheme, 260);
        ASSERT_EQ(sidebar->rowsInOrder().size(), 5);
        sidebar->grab().save(SurfaceTest::screenshotPath(QStringLiteral("history-sidebar"), scheme));
        sidebar.reset();
    }
}

}  // namespace
