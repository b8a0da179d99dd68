// The history sidebar over a real PanelState: rows, selection, deletion request and resizing,
// and a history of thousands of sessions: only the rows in view are built, they follow
// scrolling and a change touches only the sessions it changes.
#include "AccessibleReading.h"
#include "SurfaceTestSupport.h"
#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "ui_kit/SidebarResizeHandle.h"
#include "ui_kit/VirtualRowList.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using ConversationTest::waitUntil;

namespace {

// Built on SurfaceFixture, which provides state, localization and seedHistory. Each test builds
// the sidebar itself, so it can first fill the history or change the font size.
class HistorySidebarTest : public SurfaceFixture {
protected:
    // Makes a fresh view over the shared state, 12 pixels wider than the list width, and waits
    // until it is on screen. The drag test shows those 12 pixels: list width 480 gives a view 492
    // wide with the handle at x 480.
    void build(ColorScheme scheme = ColorScheme::light, double width = 300) {
        sidebar = std::make_unique<FloatingHistorySidebarView>(*state, *localization);
        sidebar->setInputs({width, scheme});
        sidebar->resize(int(width) + 12, 480);
        sidebar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
        // Shown is not yet laid out on a loaded machine: the rows come with the list's size.
        ASSERT_TRUE(waitUntil([&] {
            // For an empty history the wait ends at once; otherwise it lasts until the first rows
            // are built.
            return state->sessionHistory().isEmpty() || !sidebar->rowsInOrder().isEmpty();
        }));
    }
    void TearDown() override {
        // The view is destroyed before the fixture's teardown, so its rows never outlive the state
        // they read.
        sidebar.reset();
        SurfaceFixture::TearDown();
    }
    QList<QUuid> addSessions(const QStringList& titles) {
        // The state reads its (empty) history on its first turn and lists what it read: sessions
        // added before that read ends would go with it. So the read happens first (a loaded
        // machine finishes it late), and a second one, queued behind it on the store, is awaited.
        TestSupport::spin(0);
        await(state->loadSessionHistory());
        QList<QUuid> ids;
        // Each session is a minute older than the one before, so the history, newest first, keeps
        // the order of the titles.
        QDateTime time = QDateTime::currentDateTimeUtc();
        for (const QString& title : titles) {
            const QUuid id = QUuid::createUuid();
            state->upsertSessionSummary(id, title, time, time);
            time = time.addSecs(-60);
            ids.append(id);
        }
        return ids;
    }

    // Turns the wheel down by notches, one event each.
    void wheel(int notches) {
        QWidget* viewport = sidebar->list()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        for (int i = 0; i < notches; ++i) {
            // An angle delta of -120 is one standard wheel notch downward. sendEvent delivers it
            // at once, so each notch is handled before the next is sent.
            QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        }
    }
    // The built row under a point of the list's viewport.
    FloatingHistorySessionRow* rowAt(int y) const {
        // Hidden rows are skipped, so a built row that is not on show cannot match.
        for (FloatingHistorySessionRow* row : sidebar->rowsInOrder())
            if (row->isVisible() && row->geometry().contains(row->width() / 2, y))
                return row;
        return nullptr;
    }
    ChatSessionSummary sessionOf(const FloatingHistorySessionRow* row) const {
        // A row's key in the list is its session id. Its index in the list is used directly as the
        // index into the state's history, which the list mirrors.
        const int index = sidebar->list()->indexOf(*sidebar->list()->keyOf(row));
        return state->sessionHistory().at(index);
    }
    // Each built row shows its session (title, selection, accessible name) where the list puts
    // it; only the rows in or near view are built.
    void expectRowsShowTheirSessions() const {
        VirtualRowList* list = sidebar->list();
        const QList<FloatingHistorySessionRow*> rows = sidebar->rowsInOrder();
        ASSERT_FALSE(rows.isEmpty());
        // Built rows must stay within about twice what the viewport holds of one-line rows at font
        // size 16, plus two, so building the whole history would fail here.
        EXPECT_LE(rows.size(), 2 * list->viewport()->height() / FloatingHistorySessionRow::heightFor(1, 16) + 2);
        int previousBottom = -1;
        for (FloatingHistorySessionRow* row : rows) {
            const ChatSessionSummary session = sessionOf(row);
            EXPECT_EQ(row->inputs().title, session.title);
            EXPECT_EQ(row->accessibleName(), session.title);
            EXPECT_EQ(row->inputs().isSelected, state->activeSessionID() == session.id);
            // rowRect is in content coordinates; subtracting the scroll offset gives the row's
            // place in the viewport.
            EXPECT_EQ(row->geometry(), list->rowRect(list->indexOf(session.id)).translated(0, -list->scrollOffset()));
            EXPECT_EQ(row->height(), FloatingHistorySessionRow::heightFor(int(row->shownLines().size()), 16))
                << session.title.toStdString();
            if (previousBottom >= 0) {
                EXPECT_EQ(row->y() - previousBottom, 3);  // the spacing at font size 16
            }
            // bottom() is inclusive, so bottom + 1 is the first pixel below the row, and the gap
            // to the next row's y is the spacing alone.
            previousBottom = row->geometry().bottom() + 1;
        }
    }

    std::unique_ptr<FloatingHistorySidebarView> sidebar;
};

TEST_F(HistorySidebarTest, SizesFollowTheFontSize) {
    struct Case {
        double fs, text, padding, empty;
    };
    // Fields: UI font size, row text size, row vertical padding, and empty-label size. At 14 the
    // text is 13 with padding 6, so a one-line row is the line spacing of that font plus 12,
    // rounded up.
    for (const Case& c : {Case{14, 13, 6, 12}, Case{24, 21, 10, 22}}) {
        state->setUIFontSize(c.fs);
        build();
        // With no sessions the empty label shows instead of the list.
        ASSERT_TRUE(sidebar->emptyLabel()->isVisible());
        EXPECT_FALSE(sidebar->list()->isVisible());
        EXPECT_EQ(sidebar->emptyLabel()->text(), QStringLiteral("暂无对话"));
        EXPECT_NEAR(sidebar->emptyLabel()->font().pointSizeF(), AppFont::pointSizeFor(c.empty), 0.01);
        EXPECT_EQ(FloatingHistorySessionRow::textSize(c.fs), c.text);
        EXPECT_EQ(FloatingHistorySessionRow::verticalPadding(c.fs), c.padding);
        // The session is added after building, so the new row and the hidden label show the view
        // reacting to a history change.
        addSessions({QStringLiteral("一个会话")});
        FloatingHistorySessionRow* row = sidebar->rowsInOrder().first();
        EXPECT_NEAR(row->textFont().pointSizeF(), AppFont::pointSizeFor(c.text), 0.01);
        EXPECT_EQ(row->height(), qCeil(QFontMetricsF(row->textFont()).lineSpacing() + 2 * c.padding));
        EXPECT_FALSE(sidebar->emptyLabel()->isVisible());
        // The view is dropped and the session removed, so the next case again starts from an empty
        // history.
        sidebar.reset();
        state->removeSessionLocally(state->sessionHistory().first().id);
    }
}

TEST_F(HistorySidebarTest, OneSelectedRowLongTitlesAndClicks) {
    // The leading tags check that a title is shown as plain text, never as rich text.
    const QString longTitle = QStringLiteral(
        "<b>不是粗体</b> 这是一个非常非常长的会话标题，它会超过两行的宽度，一直写下去，直到第三行也装不下为止，"
        "再多写一些文字");
    const QList<QUuid> ids = addSessions({QStringLiteral("第一个"), longTitle, QStringLiteral("第三个")});
    // At width 220 the long title needs more than two lines, so cutting must happen.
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
    // U+2026 is the horizontal ellipsis that marks the cut text.
    EXPECT_TRUE(rows[1]->shownLines().last().endsWith(QChar(0x2026)));
    // The tooltip holds the whole title HTML-escaped, so its tags show as text instead of
    // formatting.
    EXPECT_EQ(rows[1]->toolTip(), longTitle.toHtmlEscaped());

    // Counts emissions of composerFocusTokenChanged, which are the requests to focus the composer.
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

// The history reads as a list of its sessions, newest first, and the active one says it is
// selected.
TEST_F(HistorySidebarTest, AScreenReaderReadsTheHistoryAsAListWithTheActiveSessionSelected) {
    const QStringList titles = {QStringLiteral("第一个"), QStringLiteral("第二个"), QStringLiteral("第三个")};
    addSessions(titles);
    build();
    // Reads the rows afresh on each call instead of keeping a list from before the clicks.
    const auto rows = [&] {
        QList<QWidget*> widgets;
        for (FloatingHistorySessionRow* row : sidebar->rowsInOrder())
            widgets << row;
        return widgets;
    };
    ASSERT_EQ(rows().size(), 3);
    // The list is reached from its first item's widget.
    const AccessibleReading::List list = AccessibleReading::listOf(rows().first());
    EXPECT_EQ(list.role, QAccessible::List);
    EXPECT_EQ(list.itemRoles, QList<QAccessible::Role>(3, QAccessible::ListItem));
    EXPECT_EQ(list.itemNames, titles);

    // Before any click no item reports itself current. After each click exactly the clicked
    // session does, whatever was selected before.
    EXPECT_EQ(AccessibleReading::currentNames(rows()), QStringList());
    for (int index : {2, 0}) {
        QTest::mouseClick(rows()[index], Qt::LeftButton);
        EXPECT_EQ(AccessibleReading::currentNames(rows()), QStringList{titles[index]});
    }
}

TEST_F(HistorySidebarTest, DeleteItemOnlyAsksForTheDeletion) {
    const QList<QUuid> ids = addSessions({QStringLiteral("留下"), QStringLiteral("要删除的")});
    build();
    QSignalSpy requests(sidebar.get(), &FloatingHistorySidebarView::deletionRequested);
    FloatingHistorySessionRow* row = sidebar->row(ids[1]);
    ASSERT_EQ(row->actions().size(), 1);
    EXPECT_EQ(row->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(row->deleteAction()->text(), QStringLiteral("删除对话"));
    // Triggering the action only emits deletionRequested with the row's summary. The history still
    // has both sessions, so removing one is left to whoever receives the signal.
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
    // The line opacity is 0.1 at rest, 0.18 while hovered, 0.3 while dragging, and back to 0.18 on
    // release while the pointer is still over it.
    EXPECT_EQ(sidebar->lineOpacity(), 0.1);
    QEnterEvent enter(QPointF(6, 6), QPointF(6, 6), handle->mapToGlobal(QPointF(6, 6)));
    QApplication::sendEvent(handle, &enter);
    EXPECT_EQ(sidebar->lineOpacity(), 0.18);
    EXPECT_EQ(handle->lineOpacity(), 0.18);

    const QPoint start(6, 100);
    // The press point is kept in the sidebar's coordinates, because the handle moves when the
    // width changes and handle-local points would drift with it.
    const QPoint startInWindow = handle->mapTo(sidebar.get(), start);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(20, 0));
    ASSERT_EQ(proposed.size(), 1);
    // The proposal is the start width plus the horizontal drag: 300 + 20 = 320.
    EXPECT_EQ(proposed.last(), 320);
    EXPECT_EQ(sidebar->resizeStartWidth(), 300);
    EXPECT_EQ(handle->lineOpacity(), 0.3);
    // The owner applies another width meanwhile (its clamp, say): the strip moves, the start stays.
    sidebar->setInputs({480, ColorScheme::light});
    // The handle sits at the new list width, and the view is 12 pixels wider than it.
    ASSERT_TRUE(waitUntil([&] { return handle->x() == 480 && sidebar->width() == 492; }));
    ConversationTest::spin(100);
    // A point 50 pixels right of the press, mapped into the handle that now sits at x 480. The
    // proposal stays relative to the start, 300 + 50 = 350, whatever width was applied in between.
    const QPoint fiftyRight = handle->mapFrom(sidebar.get(), startInWindow + QPoint(50, 0));
    QTest::mouseMove(handle, fiftyRight);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, fiftyRight);
    // The move and the release each propose once, both 350, and the start width is cleared after
    // the release.
    ASSERT_EQ(proposed.size(), 3);
    EXPECT_EQ(proposed[1], 350);
    EXPECT_EQ(proposed[2], 350);
    EXPECT_EQ(sidebar->resizeStartWidth(), std::nullopt);
    EXPECT_EQ(handle->lineOpacity(), 0.18);

    // A click without movement proposes the current width once.
    proposed.clear();
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(6, 50));
    // A press and release in place proposes the current width, which is 480 after the owner's
    // change.
    EXPECT_EQ(proposed, (QList<double>{480}));
    EXPECT_EQ(sidebar->resizeStartWidth(), std::nullopt);
}

TEST_F(HistorySidebarTest, Screenshots) {
    const QList<QUuid> ids =
        addSessions({QStringLiteral("解释量子纠缠"), QStringLiteral("周报提纲：本周完成的工作与下周计划"),
                     QStringLiteral("Python 列表去重"), QStringLiteral("旅行清单"), QStringLiteral("新对话")});
    // The second session is selected before building, so the images show a selected row.
    state->selectSession(ids[1]);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        build(scheme, 260);
        ASSERT_EQ(sidebar->rowsInOrder().size(), 5);
        // One image per scheme, with the view rebuilt for each one.
        sidebar->grab().save(SurfaceTest::screenshotPath(QStringLiteral("history-sidebar"), scheme));
        sidebar.reset();
    }
}

TEST_F(HistorySidebarTest, ThousandsOfSessionsBuildOnlyTheRowsInView) {
    const QList<QUuid> ids = seedHistory(3000);
    build(ColorScheme::light, 260);
    VirtualRowList* list = sidebar->list();
    ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirSessions());
    EXPECT_EQ(sidebar->rowsInOrder().first(), sidebar->row(ids[0]));
    // With the list at the top, the newest session's row sits 10 pixels down.
    EXPECT_EQ(sidebar->row(ids[0])->y(), 10);
    // The oldest session is far out of view, so no row is built for it.
    EXPECT_EQ(sidebar->row(ids[2999]), nullptr);
    // createdRowCount counts widgets ever built; comparing it after scrolling shows rows are
    // reused rather than built per session.
    const int made = list->createdRowCount();

    // Wheel notches down through hundreds of sessions: the rows in view are always the right ones,
    // shown by the same few widgets.
    for (int step = 1; step <= 200; ++step) {
        wheel(1);
        if (step % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirSessions()) << step;
        }
    }
    EXPECT_EQ(sidebar->row(ids[0]), nullptr);
    // After 200 notches the newest session has left the view, and at most 16 more widgets were
    // built for all that scrolling.
    EXPECT_LE(list->createdRowCount(), made + 16);

    // Once every session is measured, the end of the list shows the oldest session above the padding.
    ASSERT_TRUE(waitUntil([&] { return list->isFullyMeasured(); }));
    // The wait comes first because the scroll bar's maximum reaches the true end only once every
    // height is known.
    list->setScrollOffset(list->verticalScrollBar()->maximum());
    ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirSessions());
    ASSERT_NE(sidebar->row(ids[2999]), nullptr);
    // The oldest row's bottom, plus 8 pixels of padding, meets the viewport's bottom edge.
    EXPECT_EQ(sidebar->row(ids[2999])->geometry().bottom() + 1 + 8, list->viewport()->height());
}

TEST_F(HistorySidebarTest, AHistoryChangeFillsOnlyTheRowsOfTheSessionsItChanges) {
    seedHistory(3000);
    build(ColorScheme::light, 260);
    VirtualRowList* list = sidebar->list();
    // Measuring finishes first, so the counts taken afterwards see the history change alone.
    ASSERT_TRUE(waitUntil([&] { return list->isFullyMeasured(); }));
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
    const auto at = [&](int index) { return state->sessionHistory().at(index); };
    struct Case {
        const char* name;
        std::function<void()> change;
        int fillings;    // rows filled again or anew
        int orMore = 0;  // a row may come into the window's end as the rows above move up
    };
    // Moving session 1500 to the top brings it into view, so one row is filled. Renaming session
    // 2500 out of view fills none. Deleting a shown session fills none, but one more may be filled
    // as a row comes in at the end.
    const QList<Case> cases = {
        {"a send moves a far session to the top",
         [&] { state->upsertSessionSummary(at(1500).id, at(1500).title, at(1500).createdAt, later); }, 1},
        {"a new session",
         [&] { state->upsertSessionSummary(QUuid::createUuid(), QStringLiteral("新对话"), later, later.addSecs(1)); },
         1},
        {"a shown session renamed",
         [&] {
             state->upsertSessionSummary(at(2).id,
                                         QStringLiteral("改名后的会话，标题长得要占两行才能放下，还要更长一些"),
                                         at(2).createdAt, at(2).updatedAt);
         },
         1},
        {"a far session renamed",
         [&] {
             state->upsertSessionSummary(at(2500).id, QStringLiteral("远处"), at(2500).createdAt, at(2500).updatedAt);
         },
         0},
        {"a shown session deleted", [&] { state->removeSessionLocally(at(1).id); }, 0, 1},
        {"a shown session sent to the top",
         [&] { state->upsertSessionSummary(at(4).id, at(4).title, at(4).createdAt, later.addSecs(10)); }, 0},
    };
    for (const Case& c : cases) {
        // Rows are recorded by session id before the change; afterwards any session still shown
        // must keep the very same widget.
        QHash<QUuid, FloatingHistorySessionRow*> before;
        for (FloatingHistorySessionRow* row : sidebar->rowsInOrder())
            before.insert(sessionOf(row).id, row);
        // bindCount counts row fillings; its growth across the change must lie between fillings
        // and fillings + orMore.
        const int fillings = list->bindCount();
        c.change();
        EXPECT_GE(list->bindCount() - fillings, c.fillings) << c.name;
        EXPECT_LE(list->bindCount() - fillings, c.fillings + c.orMore) << c.name;
        for (FloatingHistorySessionRow* row : sidebar->rowsInOrder()) {
            const QUuid id = sessionOf(row).id;
            if (before.contains(id)) {
                EXPECT_EQ(before.value(id), row) << c.name;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirSessions()) << c.name;
    }
    // After all the cases, the top row still shows the newest session.
    EXPECT_EQ(sessionOf(sidebar->rowsInOrder().first()).id, state->sessionHistory().first().id);
}

TEST_F(HistorySidebarTest, SelectionHoverAndDeletionWorkAfterScrolling) {
    seedHistory(3000);
    build(ColorScheme::dark, 260);
    VirtualRowList* list = sidebar->list();
    wheel(60);
    // Sixty notches take the list more than 1000 pixels down, well past the first rows built.
    ASSERT_GT(list->scrollOffset(), 1000);
    FloatingHistorySessionRow* row = rowAt(list->viewport()->height() / 2);
    ASSERT_NE(row, nullptr);
    const ChatSessionSummary session = sessionOf(row);
    EXPECT_EQ(row->toolTip(), session.title.toHtmlEscaped());

    // Hover, then a click selects that session and only its row shows selected.
    QTest::mouseMove(row, row->rect().center());
    ASSERT_TRUE(waitUntil([&] { return row->isHovered(); }));
    // In the dark scheme a hovered, unselected row takes the dark hover fill.
    EXPECT_EQ(row->currentFill(), AppPalette::rowHoverFill().dark);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(state->activeSessionID(), session.id);
    int selected = 0;
    for (FloatingHistorySessionRow* shown : sidebar->rowsInOrder())
        selected += shown->inputs().isSelected ? 1 : 0;
    EXPECT_EQ(selected, 1);
    // Once selected, the row shows the selected fill instead of the hover fill, though the pointer
    // is still over it.
    EXPECT_EQ(row->currentFill(), AppPalette::sessionRowSelectedFill().dark);

    QSignalSpy requests(sidebar.get(), &FloatingHistorySidebarView::deletionRequested);
    row->deleteAction()->trigger();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].value<ChatSessionSummary>().id, session.id);

    // Further down the same widgets show other sessions: the menu of one names its session now.
    const int made = list->createdRowCount();
    wheel(40);
    // Forty more notches build no new widget: the same ones now show other sessions.
    EXPECT_EQ(list->createdRowCount(), made);
    FloatingHistorySessionRow* reused = rowAt(list->viewport()->height() / 2);
    ASSERT_NE(reused, nullptr);
    const ChatSessionSummary other = sessionOf(reused);
    EXPECT_NE(other.id, session.id);
    EXPECT_EQ(reused->deleteAction()->text(), QStringLiteral("删除对话"));
    // The reused widget's action reports the session it shows now, not the one it showed before.
    reused->deleteAction()->trigger();
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests[1][0].value<ChatSessionSummary>().id, other.id);
    // Neither request removed a session from the history.
    EXPECT_EQ(state->sessionHistory().size(), 3000);
    QTest::mouseClick(reused, Qt::LeftButton);
    EXPECT_EQ(state->activeSessionID(), other.id);
    sidebar->grab().save(SurfaceTest::screenshotPath(QStringLiteral("history-sidebar-long"), ColorScheme::dark));
}

}  // namespace
