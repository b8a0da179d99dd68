// The main view driven through its real widgets: the resize strip under real mouse drags, the
// selection and its pages, the sidebar's sizes at three font sizes, the session list and its
// deletion, the detached home page, full screen, and the work each show starts.
#include "AccessibleReading.h"
#include "FocusWalk.h"
#include "InkContrast.h"
#include "MainViewFixture.h"
#include "XTestDriver.h"
#include "chat/ChatPresentationStore.h"
#include "config/AppLanguage.h"
#include "config/AppPalette.h"
#include "config/ApplicationPalette.h"
#include "conversation/SessionDeletionConfirmation.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "desktop/GlobalHotKeyRegistration.h"
#include "desktop/HotKeyManager.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "floating_panel/FloatingPanelView.h"
#include "floating_panel/ModelSettingsNavigation.h"
#include "main_window/AuthGateView.h"
#include "main_window/HomeDashboardView.h"
#include "main_window/MainSidebarBrandButton.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainSidebarResizeColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "main_window/MainWindowStyle.h"
#include "main_window/ZumvelLoginView.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"
#include "settings/model/ChatTopBarCircleButton.h"
#include "settings/model/ChatTopBarIconButton.h"
#include "settings/model/ModelSettingsView.h"
#include "settings/model/SettingsSheet.h"
#include "settings/operation/OperationSettingsView.h"
#include "ui_kit/DelayedTooltip.h"
#include "ui_kit/SidebarResizeHandle.h"
#include "ui_kit/SymbolIconView.h"
#include "ui_kit/ToggleSwitch.h"
#include "updates/views/AppUpdateBadgeButton.h"
#include "updates/views/AppUpdateDialog.h"
#include "updates/views/AppUpdateToast.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using namespace MainWindowTest;

namespace {

// The last of the widgets of this type under root that shows on screen, once the layouts are done.
template <typename Widget>
Widget* shownIn(QWidget& root) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    Widget* found = nullptr;
    for (Widget* widget : root.findChildren<Widget*>())
        if (widget->isVisible() && !widget->visibleRegion().isEmpty())
            found = widget;
    return found;
}

class MainViewTest : public MainViewFixture {
protected:
    QString sessionSelection(const QUuid& id) { return "session:" + id.toString(QUuid::WithoutBraces); }

    // A real pointer drag through the X server: press on the strip, move through the offsets
    // (screen points from the press) a few steps each, release at the last one.
    void drag(const QList<QPoint>& offsets) {
        ASSERT_TRUE(xtest.isOpen());
        SidebarResizeHandle* handle = view->resizeColumn()->handle();
        const QPoint start = handle->mapToGlobal(QPoint(6, 300));
        xtest.moveTo(start);
        ASSERT_TRUE(waitUntil([&] { return view->isResizeHandleHovered(); }));
        xtest.pressButton(1);
        spin(30);
        QPoint last = start;
        for (const QPoint& offset : offsets) {
            const QPoint target = start + offset;
            const QPoint from = last;
            for (int step = 1; step <= 4; ++step) {
                xtest.moveTo(from + (target - from) * step / 4);
                spin(30);
            }
            last = target;
        }
        xtest.releaseButton(1);
        ASSERT_TRUE(waitUntil([&] { return !view->resizeStartWidth().has_value() && !handle->isDragging(); }));
        spin(30);
    }

    XTestDriver xtest;

    QMessageBox* deletionDialog() { return window->findChild<QMessageBox*>("sessionDeletionDialog"); }

    void askToDelete(const QUuid& id) {
        MainSidebarColumn* sidebar = view->sidebar();
        sidebar->openSessionMenu(id, sidebar->mapToGlobal(QPoint(40, 200)));
        ASSERT_TRUE(waitUntil([&] { return sidebar->openMenu() && sidebar->openMenu()->isVisible(); }));
        QList<QAction*> actions = sidebar->openMenu()->actions();
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0]->text(), localization->localized("sidebar.deleteSession"));
        actions[0]->trigger();
        sidebar->openMenu()->close();
        ASSERT_TRUE(waitUntil([&] { return deletionDialog() && deletionDialog()->isVisible(); }));
    }

    void answerDeletion(const char* button) {
        QMessageBox* box = deletionDialog();
        ASSERT_NE(box, nullptr);
        auto* target = box->findChild<QPushButton*>(button);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !deletionDialog() || !deletionDialog()->isVisible(); }));
    }
};

// Signed in, the keyboard starts in the composer of the home page: the first keys type a question.
TEST_F(MainViewTest, TheKeyboardStartsInTheComposer) {
    makeView();
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] {
        const QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == QStringLiteral("composerTextEditor") && view->isAncestorOf(focused);
    }));
}

TEST_F(MainViewTest, RealDragsOnTheStripSetTheSidebarWidth) {
    struct Case {
        const char* name;
        QList<QPoint> moves;
        double width;
    };
    const Case cases[] = {
        {"+100", {{100, 0}}, 380},      {"+300", {{300, 0}}, 480},
        {"-100", {{-100, 0}}, 220},     {"+300 then back to +50", {{300, 0}, {50, 0}}, 330},
        {"press and release", {}, 280}, {"vertical only", {{0, 120}}, 280},
    };
    for (const Case& c : cases) {
        MainAppView& main = makeView();
        ASSERT_EQ(main.sidebarWidth(), 280);
        drag(c.moves);
        EXPECT_EQ(main.sidebarWidth(), c.width) << c.name;
        EXPECT_TRUE(waitUntil([&] { return main.sidebar()->width() == int(c.width); })) << c.name;
        EXPECT_FALSE(main.resizeStartWidth().has_value()) << c.name;
    }
}

TEST_F(MainViewTest, ADragStartsAtOnceInAnInactiveWindowAndNeverMovesIt) {
    MainAppView& main = makeView();
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    ASSERT_TRUE(showWindow(other, {200, 200}));
    other.move(window->frameGeometry().right() + 20, 40);
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow() && !window->isActiveWindow(); }));
    const QPoint windowAt = window->pos();
    drag({{100, 0}});
    EXPECT_EQ(main.sidebarWidth(), 380);
    EXPECT_EQ(window->pos(), windowAt);
}

TEST_F(MainViewTest, TheEdgeLineShowsIdleHoverAndDrag) {
    MainAppView& main = makeView();
    MainSidebarResizeColumn* strip = main.resizeColumn();
    QTest::mouseMove(window.get(), main.detailPane()->mapTo(window.get(), QPoint(300, 300)));
    ASSERT_TRUE(waitUntil([&] { return !main.isResizeHandleHovered(); }));
    EXPECT_DOUBLE_EQ(strip->lineOpacity(), 0.12);
    const QPoint onStrip = strip->mapTo(window.get(), QPoint(6, 300));
    QTest::mouseMove(window.get(), onStrip);
    ASSERT_TRUE(waitUntil([&] { return main.isResizeHandleHovered(); }));
    EXPECT_DOUBLE_EQ(strip->lineOpacity(), 0.22);
    SidebarResizeHandle* handle = strip->handle();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(6, 300));
    QTest::mouseMove(handle, QPoint(26, 300));
    ASSERT_TRUE(waitUntil([&] { return main.resizeStartWidth().has_value(); }));
    EXPECT_DOUBLE_EQ(strip->lineOpacity(), 0.3);
    // The line is the strip's trailing pixel column, black at the opacity over the surface.
    const QColor surface = QColor::fromRgbF(0.976f, 0.974f, 0.969f);
    EXPECT_TRUE(near(pixelAt(*strip, {11, 100}), blend(QColor::fromRgbF(0, 0, 0, 0.3f), surface), 2));
    QTest::mouseRelease(handle, Qt::LeftButton, {},
                        handle->mapFromGlobal(strip->mapToGlobal(QPoint(6, 300)) + QPoint(20, 0)));
    EXPECT_EQ(main.sidebarWidth(), 300);
}

TEST_F(MainViewTest, CollapsingKeepsTheWidthAndTheWindowKeepsItsMinimum) {
    MainAppView& main = makeView();
    drag({{100, 0}});
    ASSERT_EQ(main.sidebarWidth(), 380);
    QTest::mouseClick(main.sidebarToggleButton(), Qt::LeftButton);
    EXPECT_TRUE(main.isSidebarCollapsed());
    EXPECT_FALSE(main.sidebar()->isVisible());
    EXPECT_FALSE(main.resizeColumn()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return main.detailPane()->width() == main.width(); }));
    EXPECT_EQ(main.sidebarToggleButton()->helpText(), localization->localized("sidebar.expand"));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        EXPECT_TRUE(saveScreenshot(*window, "main-collapsed", scheme));
    }
    QTest::mouseClick(main.sidebarToggleButton(), Qt::LeftButton);
    EXPECT_FALSE(main.isSidebarCollapsed());
    EXPECT_TRUE(waitUntil([&] { return main.sidebar()->isVisible() && main.sidebar()->width() == 380; }));

    EXPECT_EQ(main.minimumSize(), QSize(980, 640));
    const QSize before = window->size();
    window->resize(600, 400);
    // The window has taken its new size and laid the view out in it.
    ASSERT_TRUE(waitUntil([&] { return window->size() != before && main.size() == window->size(); }));
    EXPECT_GE(main.width(), 980);
    EXPECT_GE(main.height(), 640);
}

TEST_F(MainViewTest, TheSelectionChoosesThePageAndActivatesSessions) {
    const QUuid older = addSession(QStringLiteral("旅行计划"), 30);
    const QUuid newer = addSession(QStringLiteral("周报整理"), 5);
    MainAppView& main = makeView();
    state->selectSession(newer);
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == newer; }));
    struct Case {
        QString selection;
        MainSidebarItem page;
        std::optional<QUuid> activeAfter;
    };
    const QList<Case> cases = {
        {"model", MainSidebarItem::model, newer},
        {"operation", MainSidebarItem::operation, newer},
        {sessionSelection(older), MainSidebarItem::home, older},
        {"session:xyz", MainSidebarItem::home, older},
        {"other", MainSidebarItem::home, older},
        {"home", MainSidebarItem::home, older},
        {sessionSelection(newer), MainSidebarItem::home, newer},
    };
    for (const Case& c : cases) {
        main.setSelectionID(c.selection);
        EXPECT_EQ(main.detailItem(), c.page) << c.selection.toStdString();
        ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == c.activeAfter; })) << c.selection.toStdString();
        QWidget* page = main.currentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(waitUntil([&] { return page->isVisible(); }));
        if (c.page == MainSidebarItem::model) {
            EXPECT_NE(qobject_cast<ModelSettingsView*>(page), nullptr);
        }
        if (c.page == MainSidebarItem::operation) {
            EXPECT_NE(qobject_cast<OperationSettingsView*>(page), nullptr);
        }
        if (c.page == MainSidebarItem::home) {
            EXPECT_TRUE(main.homeDashboard()->isVisible());
        }
        // The home row is selected on the home page, sessions included.
        EXPECT_EQ(main.sidebar()->navigationRow(MainSidebarItem::home)->inputs().isSelected,
                  c.page == MainSidebarItem::home);
    }
    EXPECT_TRUE(main.sidebar()->sessionRow(newer)->inputs().isSelected);
    EXPECT_FALSE(main.sidebar()->sessionRow(older)->inputs().isSelected);

    // Clicking a row selects it; the brand returns home without a new chat.
    QTest::mouseClick(main.sidebar()->sessionRow(older), Qt::LeftButton);
    EXPECT_EQ(main.selectionID(), sessionSelection(older));
    const int sessions = int(state->sessionHistory().size());
    QTest::mouseClick(main.sidebar()->brandButton(), Qt::LeftButton);
    EXPECT_EQ(main.selectionID(), "home");
    EXPECT_EQ(state->sessionHistory().size(), sessions);

    main.setSelectionID(sessionSelection(newer));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        spin(50);
        EXPECT_TRUE(saveScreenshot(*window, "main-home", scheme));
    }
    QTest::mouseClick(main.sidebar()->navigationRow(MainSidebarItem::operation), Qt::LeftButton);
    EXPECT_EQ(main.selectionID(), "operation");
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        spin(50);
        EXPECT_TRUE(saveScreenshot(*window, "main-operation", scheme));
    }
}

// The sidebar's pages read as page tabs and its history as a list of sessions; the current page
// and the open session say they are selected, and that follows the clicks.
TEST_F(MainViewTest, TheCurrentPageAndSessionSaySoToAScreenReader) {
    using AccessibleReading::currentNames;
    const QUuid older = addSession(QStringLiteral("旅行计划"), 30);
    const QUuid newer = addSession(QStringLiteral("周报整理"), 5);
    MainAppView& main = makeView();
    MainSidebarColumn* sidebar = main.sidebar();
    QList<QWidget*> pages;
    for (MainSidebarItem item : MainSidebarItems::all())
        pages << sidebar->navigationRow(item);
    const auto sessions = [&] {
        QList<QWidget*> rows;
        for (MainSidebarSessionRow* row : sidebar->sessionRows())
            rows << row;
        return rows;
    };
    const auto page = [&](MainSidebarItem item) { return sidebar->navigationRow(item)->accessibleName(); };
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pages.first())->role(), QAccessible::PageTab);

    main.setSelectionID(sessionSelection(newer));
    const AccessibleReading::List list = AccessibleReading::listOf(sidebar->sessionRow(newer));
    EXPECT_EQ(list.role, QAccessible::List);
    EXPECT_EQ(list.itemRoles, QList<QAccessible::Role>(2, QAccessible::ListItem));
    EXPECT_EQ(list.itemNames, (QStringList{QStringLiteral("周报整理"), QStringLiteral("旅行计划")}));
    EXPECT_EQ(currentNames(pages), QStringList{page(MainSidebarItem::home)});
    EXPECT_EQ(currentNames(sessions()), QStringList{QStringLiteral("周报整理")});

    QTest::mouseClick(sidebar->sessionRow(older), Qt::LeftButton);
    EXPECT_EQ(currentNames(sessions()), QStringList{QStringLiteral("旅行计划")});
    QTest::mouseClick(sidebar->navigationRow(MainSidebarItem::model), Qt::LeftButton);
    EXPECT_EQ(currentNames(pages), QStringList{page(MainSidebarItem::model)});
    EXPECT_EQ(currentNames(sessions()), QStringList());
}

TEST_F(MainViewTest, ReturningFromThePanelShowsHomeAndDetachingChangesNothing) {
    MainAppView& main = makeView();
    main.setSelectionID("model");
    presentation.setDetached(true);
    EXPECT_EQ(main.selectionID(), "model");
    presentation.setDetached(false);
    EXPECT_EQ(main.selectionID(), "home");
    EXPECT_EQ(main.detailItem(), MainSidebarItem::home);
}

TEST_F(MainViewTest, FullScreenFollowsTheMainWindowAndNotToolWindows) {
    MainAppView& main = makeView();
    EXPECT_FALSE(main.isFullScreen());
    QWidget tool(nullptr, Qt::Tool);
    tool.resize(200, 200);
    tool.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tool));  // mapped: what the window manager says has come back
    spin(300);
    EXPECT_FALSE(main.isFullScreen());
    tool.close();
    window->showFullScreen();
    ASSERT_TRUE(waitUntil([&] { return main.isFullScreen(); }));
    window->showNormal();
    ASSERT_TRUE(waitUntil([&] { return !main.isFullScreen(); }));
    main.syncFullScreenState();
    EXPECT_FALSE(main.isFullScreen());
}

TEST_F(MainViewTest, SidebarSizesFollowTheFontSize) {
    MainAppView& main = makeView();
    struct Case {
        double font;
        qreal symbol;
        int title;
        int rowHeight;
        int padding;
        int spacing;
        int emptyText;
    };
    const Case cases[] = {
        {14, 15, 13, 46, 7, 3, 12},
        {16, 15, 13, 46, 7, 3, 14},
        {24, 23, 21, 54, 10, 3, 22},
    };
    for (const Case& c : cases) {
        state->setUIFontSize(c.font);
        MainSidebarColumn* sidebar = main.sidebar();
        ASSERT_TRUE(waitUntil([&] { return sidebar->inputs().fontSize == c.font; }));
        spin(50);
        for (MainSidebarItem item : MainSidebarItems::all()) {
            MainSidebarNavigationRow* row = sidebar->navigationRow(item);
            EXPECT_EQ(row->symbol()->symbolSize(), c.symbol) << c.font;
            EXPECT_EQ(QFontInfo(row->titleLabel()->font()).pixelSize(), c.title) << c.font;
            EXPECT_GE(row->height(), c.rowHeight) << c.font;
        }
        EXPECT_GE(sidebar->brandButton()->height(), c.rowHeight) << c.font;
        EXPECT_GE(sidebar->brandRow()->height(), c.rowHeight) << c.font;
        EXPECT_EQ(QFontInfo(sidebar->emptyHistoryLabel()->font()).pixelSize(), c.emptyText) << c.font;
        EXPECT_TRUE(sidebar->emptyHistoryLabel()->isVisible());
    }
    // With sessions: the padding and the spacing between rows.
    const QUuid a = addSession(QStringLiteral("第一个会话"), 3);
    const QUuid b = addSession(QStringLiteral("第二个会话"), 1);
    for (const Case& c : cases) {
        state->setUIFontSize(c.font);
        MainSidebarColumn* sidebar = main.sidebar();
        ASSERT_TRUE(waitUntil([&] { return sidebar->inputs().fontSize == c.font && sidebar->sessionRow(a); }));
        spin(50);
        MainSidebarSessionRow* first = sidebar->sessionRow(b);
        MainSidebarSessionRow* second = sidebar->sessionRow(a);
        EXPECT_EQ(first->titleLabel()->y(), c.padding) << c.font;
        EXPECT_EQ(first->height() - first->titleLabel()->geometry().bottom() - 1, c.padding) << c.font;
        EXPECT_EQ(first->titleLabel()->x(), MainSidebarSessionRow::horizontalPadding) << c.font;
        EXPECT_EQ(second->y() - first->geometry().bottom() - 1, c.spacing) << c.font;
        EXPECT_FALSE(sidebar->emptyHistoryLabel()->isVisible());
    }
}

TEST_F(MainViewTest, SessionRowsCutLongTitlesAndShowTitlesAsGiven) {
    MainSidebarSessionRow row;
    const QString longTitle = QStringLiteral("这是一个非常非常长的会话标题，") + QString(80, QChar(u'长'));
    row.setInputs({longTitle, false, 16, ColorScheme::light});
    row.resize(248, 80);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(row.shownLineCount(), 2);
    EXPECT_EQ(row.titleLabel()->text().count(u'\n'), 1);
    EXPECT_TRUE(row.titleLabel()->text().endsWith(u'…'));
    EXPECT_EQ(row.tooltip()->text(), longTitle);
    EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);

    row.setInputs({QStringLiteral("sidebar.newChat"), false, 16, ColorScheme::light});
    EXPECT_EQ(row.titleLabel()->text(), "sidebar.newChat");
    EXPECT_EQ(row.shownLineCount(), 1);
    row.setInputs({QStringLiteral("<b>不是粗体</b>"), true, 16, ColorScheme::dark});
    EXPECT_EQ(row.titleLabel()->text(), "<b>不是粗体</b>");
    EXPECT_EQ(row.fillColor(), QColor::fromRgbF(1, 1, 1, 0.22f));
}

TEST_F(MainViewTest, HomeTwiceMakesOneEmptySessionAndDeletionFollowsTheSelection) {
    MainAppView& main = makeView();
    MainSidebarNavigationRow* home = main.sidebar()->navigationRow(MainSidebarItem::home);
    QTest::mouseClick(home, Qt::LeftButton);
    QTest::mouseClick(home, Qt::LeftButton);
    int empty = 0;
    for (const ChatSessionSummary& s : state->sessionHistory())
        empty += s.title == PanelState::untitledSessionTitle ? 1 : 0;
    EXPECT_LE(empty, 1);
    ASSERT_TRUE(main.selectionID()->startsWith("session:"));

    const QUuid kept = addSession(QStringLiteral("保留的会话"), 20);
    const QUuid other = addSession(QStringLiteral("另一个会话"), 10);
    const QUuid selected = addSession(QStringLiteral("选中的会话"), 2);
    main.setSelectionID(sessionSelection(selected));
    ASSERT_TRUE(waitUntil([&] { return main.sidebar()->sessionRow(selected) != nullptr; }));

    // Cancel: nothing changes.
    askToDelete(other);
    EXPECT_EQ(deletionDialog()->windowModality(), Qt::WindowModal);
    answerDeletion("cancelDeletion");
    spin(100);
    EXPECT_NE(main.sidebar()->sessionRow(other), nullptr);
    EXPECT_EQ(main.selectionID(), sessionSelection(selected));

    // Another session: the selection stays.
    askToDelete(other);
    answerDeletion("confirmDeletion");
    ASSERT_TRUE(waitUntil([&] { return main.sidebar()->sessionRow(other) == nullptr; }));
    EXPECT_EQ(main.selectionID(), sessionSelection(selected));

    // The selected session: home.
    askToDelete(selected);
    answerDeletion("confirmDeletion");
    EXPECT_EQ(main.selectionID(), "home");
    ASSERT_TRUE(waitUntil([&] { return main.sidebar()->sessionRow(selected) == nullptr; }));
    EXPECT_NE(main.sidebar()->sessionRow(kept), nullptr);
}

// Deleting by keys alone: Tab and the arrows reach a session row, the Menu key or Shift+F10 opens its menu
// with the deletion active, Return (after Down round the one item, or at once) chooses it, and the question is answered
// with Tab or an arrow and Return, or Escape. A deleted row leaves the focus on the row now showing the next session
// (the one before when it was the last); nothing is selected or opened by it.
TEST_F(MainViewTest, ASessionDeletedByKeysLeavesTheFocusOnTheNextRow) {
    MainAppView& main = makeView();
    ASSERT_TRUE(xtest.isOpen());
    const QList<QUuid> ids = seedHistory(4);
    main.setSelectionID(sessionSelection(ids[0]));
    MainSidebarColumn* sidebar = main.sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(ids[3]) != nullptr; }));
    const std::optional<QString> selection = main.selectionID();
    const std::optional<QUuid> active = state->activeSessionID();
    window->activateWindow();
    // The keyboard starts in the composer.
    ASSERT_TRUE(waitUntil([&] {
        const QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == QStringLiteral("composerTextEditor");
    }));
    const auto focusedSession = [&]() -> std::optional<QUuid> {
        for (const QUuid& id : ids)
            if (QWidget* row = sidebar->sessionRow(id); row && row->hasFocus())
                return id;
        return std::nullopt;
    };

    struct Case {
        const char* name;
        int row;  // in ids
        const char* menuKey;
        QStringList answer;  // after the question opened; "toDelete" moves to its delete button
        bool deletes;
        int focusAfter;  // in ids
    };
    const Case cases[] = {
        {"Escape", 1, "Menu", {"Escape"}, false, 1},
        {"Return on the default", 1, "shift+F10", {"Return"}, false, 1},
        {"Tab then Return", 1, "Menu", {"Tab", "Return"}, true, 2},
        {"an arrow then Return, the last row", 3, "shift+F10", {"toDelete", "Return"}, true, 2},
    };
    for (const Case& c : cases) {
        // Into the list with Tab (Ctrl+Tab leaves the composer, where Tab types: it takes the
        // keyboard back once the session shown has loaded), then to the row with Home and Down.
        sidebar->findChild<QWidget*>(QStringLiteral("sidebarSessionList"))->setFocus(Qt::TabFocusReason);
        bool fromTheTop = false;
        for (int step = 0; step < 40 && focusedSession() != ids[c.row]; ++step) {
            QWidget* before = QApplication::focusWidget();
            QString key = QStringLiteral("Tab");
            if (focusedSession())
                key = std::exchange(fromTheTop, true) ? QStringLiteral("Down") : QStringLiteral("Home");
            else if (before && before->objectName() == QStringLiteral("composerTextEditor"))
                key = QStringLiteral("ctrl+Tab");
            ASSERT_TRUE(xtest.key(key)) << c.name;
            (void)waitUntil([&] { return QApplication::focusWidget() != before; }, 1000);
        }
        ASSERT_EQ(focusedSession(), ids[c.row]) << c.name << ": Down never reached the row";
        ASSERT_TRUE(xtest.key(QString::fromLatin1(c.menuKey))) << c.name;
        ASSERT_TRUE(waitUntil([&] { return sidebar->openMenu() && sidebar->openMenu()->isVisible(); })) << c.name;
        // The menu opens with its first item active: Return alone chooses it.
        EXPECT_EQ(sidebar->openMenu()->activeAction(),
                  sidebar->openMenu()->findChild<QAction*>(QStringLiteral("deleteSessionAction")))
            << c.name;
        if (c.menuKey == std::string_view("Menu")) {
            ASSERT_TRUE(xtest.key(QStringLiteral("Down"))) << c.name;  // round the one item
        }
        ASSERT_TRUE(xtest.key(QStringLiteral("Return"))) << c.name;
        ASSERT_TRUE(waitUntil([&] { return deletionDialog() && deletionDialog()->isActiveWindow(); })) << c.name;
        QPointer<QMessageBox> box = deletionDialog();
        auto* remove = box->findChild<QPushButton*>("confirmDeletion");
        auto* cancel = box->findChild<QPushButton*>("cancelDeletion");
        ASSERT_TRUE(waitUntil([&] { return cancel->hasFocus(); })) << c.name;
        // The answer that holds the keyboard shows the mark, and only it.
        const auto marked = [&](QWidget* focused) {
            QString problem;
            (void)waitUntil([&] {
                problem = FocusWalk::markProblem(box->grab().toImage(), box, focused);
                return problem.isEmpty();
            });
            EXPECT_TRUE(problem.isEmpty()) << c.name << ": " << problem.toStdString();
        };
        marked(cancel);
        for (const QString& key : c.answer) {
            if (key == u"toDelete") {
                const bool left = remove->mapTo(box, QPoint()).x() < cancel->mapTo(box, QPoint()).x();
                ASSERT_TRUE(xtest.key(left ? QStringLiteral("Left") : QStringLiteral("Right"))) << c.name;
                ASSERT_TRUE(waitUntil([&] { return remove->hasFocus(); })) << c.name;
                marked(remove);
            } else {
                ASSERT_TRUE(xtest.key(key)) << c.name;
                if (key == u"Tab") {
                    ASSERT_TRUE(waitUntil([&] { return remove->hasFocus(); })) << c.name;
                }
            }
        }
        ASSERT_TRUE(waitUntil([&] { return box.isNull() || !box->isVisible(); })) << c.name;
        if (c.deletes) {
            ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(ids[c.row]) == nullptr; })) << c.name;
            EXPECT_FALSE(isStored(ids[c.row])) << c.name;
        } else {
            spin(300);  // a deletion, had one started, would have reached the list
            EXPECT_NE(sidebar->sessionRow(ids[c.row]), nullptr) << c.name;
        }
        EXPECT_TRUE(waitUntil([&] { return focusedSession() == ids[c.focusAfter]; }))
            << c.name << ": the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_EQ(main.selectionID(), selection) << c.name;
        EXPECT_EQ(state->activeSessionID(), active) << c.name;
    }
}

// Deleting by mouse: a right click on a session row, a click on its menu's deletion and on the
// question's delete button. The keyboard is then in the composer of the page shown, so the next
// keys type the question: after deleting the session shown (the home page comes), another one
// while typing in a session or reading a reply (a click on its text), and another one from the
// home page; in both schemes. A cancelled question leaves the keyboard where it was.
TEST_F(MainViewTest, ASessionDeletedByMouseLeavesTheKeyboardInTheComposer) {
    MainAppView& main = makeView();
    ASSERT_TRUE(xtest.isOpen());
    QList<QUuid> ids = seedHistory(5);
    {
        // One session with a question and its reply, to read.
        ChatMessage asked;
        asked.id = QUuid::createUuid();
        asked.text = QStringLiteral("端口怎么设置？");
        ChatMessage replied;
        replied.id = QUuid::createUuid();
        replied.role = ChatMessage::Role::assistant;
        replied.text = QStringLiteral("在配置文件里把端口改成 8080，然后重启服务。");
        replied.sortIndex = 1;
        const QUuid id = QUuid::createUuid();
        const QDateTime when = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(await(store->saveSessionAsync(id, QStringLiteral("端口"), when, when, {asked, replied})));
        await(state->loadSessionHistory());
        ids.append(id);
    }
    MainSidebarColumn* sidebar = main.sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(ids[5]) != nullptr; }));
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    struct Case {
        const char* name;
        int shown;  // the session shown, in ids; -1 for the home page
        int deleted;
        bool fromReply;  // the user clicked into a reply's text, else into the composer
        bool confirms;   // else the question is cancelled
        ColorScheme scheme;
    };
    const Case cases[] = {
        {"the session shown", 0, 0, false, true, ColorScheme::light},
        {"cancelled", 1, 2, false, false, ColorScheme::light},
        {"another one while a session is shown", 1, 2, false, true, ColorScheme::light},
        {"another one while reading a reply", 5, 3, true, true, ColorScheme::dark},
        {"another one from the home page", -1, 4, false, true, ColorScheme::dark},
    };
    int clicks = 0;
    const auto clickAt = [&](QWidget* widget, QPoint at, int button = 1) {
        // Never where the last click was: two quick ones on one spot are a double click.
        const QPoint local = at + QPoint(++clicks % 3, 0);
        // Once the widget is there (a menu or a dialog just shown may still be placed).
        ASSERT_TRUE(waitUntil([&] {
            const QWidget* hit = QApplication::widgetAt(widget->mapToGlobal(local));
            return hit && (hit == widget || widget->isAncestorOf(hit));
        })) << FocusWalk::describe(widget).toStdString()
            << " is not under the pointer";
        xtest.click(widget->mapToGlobal(local), button);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScheme(c.scheme);
        main.setSelectionID(c.shown >= 0 ? sessionSelection(ids[c.shown]) : QStringLiteral("home"));
        // Where the user was: typing in the composer, or reading a reply.
        QWidget* start = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            start = c.fromReply ? static_cast<QWidget*>(shownIn<ConversationSelectableTextView>(main))
                                : shownIn<ComposerTextEditor>(main);
            return start != nullptr;
        }));
        ASSERT_NO_FATAL_FAILURE(clickAt(start, {10, start->height() / 2}));
        ASSERT_TRUE(waitUntil([&] { return start->hasFocus(); }))
            << FocusWalk::describe(QApplication::focusWidget()).toStdString();

        MainSidebarSessionRow* row = sidebar->sessionRow(ids[c.deleted]);
        ASSERT_TRUE(row);
        ASSERT_NO_FATAL_FAILURE(clickAt(row, {30, row->height() / 2}, 3));
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = sidebar->openMenu()) && menu->isVisible(); }));
        QAction* remove = menu->findChild<QAction*>(QStringLiteral("deleteSessionAction"));
        ASSERT_TRUE(remove);
        ASSERT_NO_FATAL_FAILURE(clickAt(menu, menu->actionGeometry(remove).center()));
        // (The question of an earlier case may still be on its way out.)
        QPointer<QMessageBox> box;
        ASSERT_TRUE(waitUntil([&] {
            for (QMessageBox* shown : window->findChildren<QMessageBox*>(QStringLiteral("sessionDeletionDialog")))
                if (shown->isVisible() && shown->isActiveWindow())
                    box = shown;
            return !box.isNull();
        }));
        auto* answer = box->findChild<QPushButton*>(c.confirms ? "confirmDeletion" : "cancelDeletion");
        ASSERT_TRUE(answer);
        // (Clicked in the toolkit: where the window manager puts the question on this desktop
        // is not always where the toolkit has it for a while.)
        QTest::mouseClick(answer, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return box.isNull() || !box->isVisible(); }));
        if (c.confirms) {
            ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(ids[c.deleted]) == nullptr; }));
        }

        // The keyboard is in the composer of the page now shown, in the active window.
        ComposerTextEditor* now = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            now = qobject_cast<ComposerTextEditor*>(QApplication::focusWidget());
            return now && now->isVisible() && main.isAncestorOf(now) && window->isActiveWindow();
        })) << "the focus is on "
            << FocusWalk::describe(QApplication::focusWidget()).toStdString();
        state->setQuestionInput(QString());
        ASSERT_TRUE(xtest.key(QStringLiteral("k")));
        EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"k"; }))
            << '"' << state->questionInput().toStdString() << '"';
        // No ring after the mouse.
        EXPECT_EQ(probeFocusMark(window->grab().toImage(), KeyboardFocus::markColor(now)).pixels, 0);
        if (c.shown == c.deleted) {
            for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                setScheme(scheme);
                spin(50);
                EXPECT_TRUE(saveScreenshot(*window, QStringLiteral("main-deleted-by-mouse-composer"), scheme));
            }
        }
        state->setQuestionInput(QString());
    }
    setScheme(ColorScheme::light);
}

// The question reads the same in every interface language: the question as the box's main text,
// what follows below it (the window's title bar is no part of it on this desktop). The box takes
// the scheme in force when it opens and follows a change while it is open.
TEST_F(MainViewTest, TheDeletionQuestionShowsItsTwoLinesInTheSchemeInForce) {
    struct LanguageCase {
        AppLanguage language;
        const char* name;
    };
    const LanguageCase languages[] = {
        {AppLanguage::zhHans, "zh-Hans"}, {AppLanguage::en, "en"}, {AppLanguage::ja, "ja"}};
    MainAppView& main = makeView();
    const QUuid id = addSession(QStringLiteral("要删除的会话"), 2);
    ASSERT_TRUE(waitUntil([&] { return main.sidebar()->sessionRow(id) != nullptr; }));
    // The box's own background, away from its text and buttons.
    const auto backgroundIs = [&](ColorScheme scheme) {
        QMessageBox* box = deletionDialog();
        return box && near(pixelAt(*box, {3, 3}), ApplicationPalette::forScheme(scheme).color(QPalette::Window), 2);
    };
    for (const LanguageCase& language : languages) {
        localization->setLanguage(language.language);
        for (ColorScheme opened : {ColorScheme::light, ColorScheme::dark}) {
            const ColorScheme other = opened == ColorScheme::dark ? ColorScheme::light : ColorScheme::dark;
            const std::string name = std::string(language.name) + (opened == ColorScheme::dark ? " dark" : " light");
            setScheme(opened);
            askToDelete(id);
            QMessageBox* box = deletionDialog();
            EXPECT_EQ(box->text(), QStringLiteral("确认删除会话？")) << name;
            EXPECT_EQ(box->informativeText(), QStringLiteral("删除后将无法恢复。")) << name;
            EXPECT_EQ(box->textFormat(), Qt::PlainText) << name;
            EXPECT_EQ(box->findChild<QPushButton*>("confirmDeletion")->text(), QStringLiteral("删除")) << name;
            EXPECT_EQ(box->findChild<QPushButton*>("cancelDeletion")->text(), QStringLiteral("取消")) << name;
            EXPECT_TRUE(waitUntil([&] { return backgroundIs(opened); }))
                << name << ": " << pixelAt(*box, {3, 3}).name().toStdString();
            EXPECT_TRUE(saveScreenshot(
                *box, QStringLiteral("session-delete-confirm-%1").arg(QLatin1String(language.name)), opened));
            // The scheme changes while the question is open.
            setScheme(other);
            EXPECT_TRUE(waitUntil([&] { return backgroundIs(other); }))
                << name << " then switched: " << pixelAt(*box, {3, 3}).name().toStdString();
            answerDeletion("cancelDeletion");
        }
    }
    EXPECT_NE(main.sidebar()->sessionRow(id), nullptr);
}

// A row's tooltip never stands beside the row's open context menu: a menu opened after the tooltip
// showed hides it, and one opened before the tooltip's delay ran out keeps it from showing.
TEST_F(MainViewTest, ASessionRowsContextMenuHidesItsTooltip) {
    MainAppView& main = makeView();
    const QUuid id = addSession(QStringLiteral("带提示的会话"), 2);
    ASSERT_TRUE(waitUntil([&] { return main.sidebar()->sessionRow(id) != nullptr; }));
    ASSERT_TRUE(xtest.isOpen());
    MainSidebarSessionRow* row = main.sidebar()->sessionRow(id);
    DelayedTooltip* tooltip = row->tooltip();
    const auto bubbleShown = [&] { return tooltip->bubble() && tooltip->bubble()->isVisible(); };
    const auto menuOpen = [&] { return main.sidebar()->openMenu() && main.sidebar()->openMenu()->isVisible(); };
    const QPoint away = main.detailPane()->mapToGlobal(QPoint(400, 400));
    struct Case {
        const char* name;
        bool waitForTooltip;
    };
    for (const Case c : {Case{"after the tooltip showed", true}, Case{"before the tooltip's delay ran out", false}}) {
        xtest.moveTo(away);
        ASSERT_TRUE(waitUntil([&] { return !row->isHovered() && !bubbleShown(); })) << c.name;
        xtest.moveTo(row->mapToGlobal(row->rect().center()));
        ASSERT_TRUE(waitUntil([&] { return row->isHovered(); })) << c.name;
        if (c.waitForTooltip) {
            ASSERT_TRUE(waitUntil(bubbleShown)) << c.name;
        }
        xtest.pressButton(3);
        xtest.releaseButton(3);
        ASSERT_TRUE(waitUntil(menuOpen)) << c.name;
        EXPECT_TRUE(waitUntil([&] { return !bubbleShown(); })) << c.name << ": the tooltip stayed";
        EXPECT_FALSE(waitUntil([&] { return bubbleShown() || !menuOpen(); }, DelayedTooltip::showDelayMs + 500))
            << c.name << ": the tooltip showed beside the menu";
        xtest.key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitUntil([&] { return !menuOpen(); })) << c.name;
    }
}

// The session menu's one item is red and reads on the menu, and on the highlight while the
// pointer is over it, in both schemes.
TEST_F(MainViewTest, TheSessionMenusRedItemReadsInBothSchemes) {
    MainAppView& main = makeView();
    const QUuid id = addSession(QStringLiteral("会话"), 2);
    MainSidebarColumn* sidebar = main.sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(id) != nullptr; }));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        const char* name = scheme == ColorScheme::dark ? "dark" : "light";
        sidebar->openSessionMenu(id, sidebar->mapToGlobal(QPoint(40, 200)));
        ASSERT_TRUE(waitUntil([&] { return sidebar->openMenu() && sidebar->openMenu()->isVisible(); }));
        QMenu* menu = sidebar->openMenu();
        InkOnBackground ink = controlInk(menu, 4);
        EXPECT_GE(ink.contrast(), 4.5) << name << ": " << ink.ink.name().toStdString() << " on "
                                       << ink.background.name().toStdString();
        EXPECT_GT(ink.ink.red(), ink.ink.green() + 60) << name << ": the item is not red";
        EXPECT_EQ(relativeLuminance(ink.background) < 0.2, scheme == ColorScheme::dark) << name;
        const QColor plain = ink.background;
        menu->setActiveAction(menu->actions().first());
        ASSERT_TRUE(waitUntil([&] {
            ink = controlInk(menu, 4);
            return ink.background != plain;
        })) << name
            << ": the item never showed highlighted";
        EXPECT_GE(ink.contrast(), 4.5) << name << " highlighted: " << ink.ink.name().toStdString() << " on "
                                       << ink.background.name().toStdString();
        menu->close();
        ASSERT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    }
}

TEST_F(MainViewTest, TheDetachedHomeHidesTheSurfaceAndNamesTheHotKey) {
    FakeProvider::Script script;
    for (int i = 0; i < 40; ++i)
        script.text.append(QStringLiteral("这是一段很长的回答，第 %1 句。\n\n").arg(i + 1));
    provider.setScript(script);
    MainAppView& main = makeView({1180, 700});
    for (int i = 0; i < 3; ++i)
        sendAndWait(*state, QStringLiteral("第 %1 个问题").arg(i + 1));
    HomeDashboardView* home = main.homeDashboard();
    auto* surface = qobject_cast<FloatingPanelView*>(home->chatSurface());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->configuration().presentationRole, ChatSurfacePresentationRole::embeddedHome);
    EXPECT_FALSE(surface->configuration().enablesHistorySidebar);
    QScrollBar* scroll = surface->messages()->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 200; }));
    // Let the list finish laying out the replies before the position is taken.
    int lastMaximum = -1;
    ASSERT_TRUE(waitUntil([&] {
        const bool settled = scroll->maximum() == lastMaximum;
        lastMaximum = scroll->maximum();
        spin(100);
        return settled;
    }));
    scroll->setValue(scroll->maximum() / 2);
    // The rows around the new position are built and measured: the list holds still.
    std::optional<QUuid> lastCentred;
    lastMaximum = -1;
    ASSERT_TRUE(waitUntil([&] {
        const bool settled = scroll->maximum() == lastMaximum && state->visibleCenterMessageID() == lastCentred;
        lastMaximum = scroll->maximum();
        lastCentred = state->visibleCenterMessageID();
        spin(100);
        return settled;
    }));
    const std::optional<QUuid> centred = state->visibleCenterMessageID();
    ASSERT_TRUE(centred.has_value());
    const int maximum = scroll->maximum();
    ComposerTextEditor* editor = surface->composer()->editor();
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    QTest::keyClicks(editor, QStringLiteral("draft"));
    ASSERT_EQ(state->questionInput(), "draft");

    QTest::mouseClick(main.detachButton(), Qt::LeftButton);
    ASSERT_TRUE(presentation.isDetached());
    EXPECT_EQ(main.detachButton()->helpText(), localization->localized("topbar.returnToMain"));
    EXPECT_FALSE(surface->isVisible());
    EXPECT_TRUE(home->placeholder()->isVisible());
    EXPECT_EQ(home->titleLabel()->text(), localization->localized("home.detached.title"));
    EXPECT_EQ(home->hotKeyChip()->text(), "Alt+Space");
    operations->selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    EXPECT_EQ(home->hotKeyChip()->text(), "Ctrl+Super+Z");
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        spin(50);
        EXPECT_TRUE(saveScreenshot(*window, "main-detached", scheme));
    }
    // Clicks and keys reach nothing hidden.
    QWidget* under = home->childAt(home->rect().center());
    EXPECT_TRUE(under == nullptr || !surface->isAncestorOf(under));
    QTest::mouseClick(home, Qt::LeftButton, {}, home->rect().center());
    QTest::keyClicks(window.get(), QStringLiteral("x"));
    EXPECT_EQ(state->questionInput(), "draft");
    EXPECT_FALSE(editor->hasFocus());

    QTest::mouseClick(main.detachButton(), Qt::LeftButton);
    ASSERT_FALSE(presentation.isDetached());
    EXPECT_TRUE(waitUntil([&] { return surface->isVisible(); }));
    EXPECT_EQ(home->chatSurface(), surface);
    // The list opens again on the message that was in the middle (the chat surface hands its
    // place over between its two presentations by that message).
    EXPECT_TRUE(waitUntil([&] {
        return scroll->maximum() == maximum && state->visibleCenterMessageID() == centred && scroll->value() > 0;
    }));
    EXPECT_EQ(scroll->maximum(), maximum);
    EXPECT_EQ(state->visibleCenterMessageID(), centred);
    EXPECT_GT(scroll->value(), 0);
    EXPECT_EQ(editor->toPlainText(), "draft");
}

// An X11 grab in a Wayland session whose desktop holds no key for the application (weston): the
// key works only while an X11 window is in front. Where the main window shows the key (the
// composer's button to the panel, the home screen while the panel is out), it says so in the
// interface's language; once the desktop holds the key over every window, it says nothing.
TEST_F(MainViewTest, AKeyThatWorksOnlyOverX11WindowsIsSaidSoWhereTheMainWindowShowsIt) {
    FakeGlobalHotKeyService service;
    service.limitedToX11Windows = true;
    GlobalHotKeyRegistration registration(service, *operations, [] {});
    ASSERT_TRUE(registration.isLimitedToX11Windows());
    MainAppView& main = makeView();
    HomeDashboardView* home = main.homeDashboard();
    auto* button = home->findChild<QWidget*>(QStringLiteral("openFloatingWindowButton"));
    ASSERT_NE(button, nullptr);
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        SCOPED_TRACE(name);
        localization->setLanguage(language);
        const QString where =
            localization->localized(QStringLiteral("quorvi.hotkey.x11WindowsOnly")).arg(QStringLiteral("Alt+Space"));
        presentation.setDetached(false);
        EXPECT_TRUE(waitUntil([&] { return button->isVisible(); }));
        EXPECT_EQ(button->accessibleDescription(), where);
        EXPECT_TRUE(button->toolTip().contains(where.toHtmlEscaped())) << button->toolTip().toStdString();
        presentation.setDetached(true);
        EXPECT_TRUE(waitUntil([&] { return home->hotKeyWhere()->isVisible(); }));
        EXPECT_EQ(home->hotKeyWhere()->text(), where);
        EXPECT_EQ(home->hotKeyChip()->text(), QStringLiteral("Alt+Space"));
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            setScheme(scheme);
            spin(50);
            EXPECT_TRUE(saveScreenshot(
                *window, QStringLiteral("main-detached-x11-windows-only-") + QString::fromLatin1(name), scheme));
        }
    }
    service.limitedToX11Windows = false;
    Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID, std::nullopt);
    EXPECT_FALSE(home->hotKeyWhere()->isVisible());
    presentation.setDetached(false);
    EXPECT_TRUE(waitUntil([&] { return button->isVisible(); }));
    EXPECT_TRUE(button->accessibleDescription().isEmpty());
    EXPECT_EQ(button->toolTip(), localization->localized(QStringLiteral("composer.openFloat")).toHtmlEscaped());
    registration.unregister();
}

// The wordmark is one word in two colours. On a surface of any resolution it has the ink of
// "quorvi" drawn there in one piece: "rvi" starts where "quo" ends, with no gap and no overlap.
// (On Qt's wayland plugin the fonts made before the first output was known keep another
// resolution than the window's.)
TEST_F(MainViewTest, TheWordmarkIsDrawnAsOneWordOnASurfaceOfAnyResolution) {
    const QFont font = MainWindowStyle::textFont(22, QFont::Bold);
    const QSize size(240, 46);
    // The columns that hold ink.
    const auto inkColumns = [](const QImage& image) {
        QString columns;
        for (int x = 0; x < image.width(); ++x) {
            bool ink = false;
            for (int y = 0; y < image.height() && !ink; ++y)
                ink = qAlpha(image.pixel(x, y)) > 64;
            columns += ink ? u'#' : u'.';
        }
        return columns;
    };
    for (const int dpi : {72, 96, 144}) {
        SCOPED_TRACE(dpi);
        const auto surface = [&] {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.setDotsPerMeterX(qRound(dpi / 0.0254));
            image.setDotsPerMeterY(qRound(dpi / 0.0254));
            image.fill(Qt::transparent);
            return image;
        };
        QImage drawn = surface();
        {
            QPainter painter(&drawn);
            MainSidebarBrandButton::paintWordmark(painter, QRectF(QPointF(), size));
        }
        QImage word = surface();
        {
            QPainter painter(&word);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(12, size.height() / 2.0 + 8), QStringLiteral("quorvi"));
        }
        EXPECT_EQ(inkColumns(drawn).toStdString(), inkColumns(word).toStdString());
        // "quo" in gold, then "rvi" in blue.
        const auto near = [](const QColor& ink, const QColor& colour) {
            return std::abs(ink.red() - colour.red()) + std::abs(ink.green() - colour.green()) +
                       std::abs(ink.blue() - colour.blue()) <
                   60;
        };
        int lastGold = -1;
        int firstBlue = size.width();
        for (int x = 0; x < size.width(); ++x) {
            for (int y = 0; y < size.height(); ++y) {
                const QColor ink = drawn.pixelColor(x, y);
                if (ink.alpha() < 200)
                    continue;
                if (near(ink, AppPalette::brandAmber().light))
                    lastGold = x;
                else if (near(ink, AppPalette::brandBlue().light))
                    firstBlue = std::min(firstBlue, x);
            }
        }
        EXPECT_GE(lastGold, 0);
        EXPECT_LT(firstBlue, size.width());
        EXPECT_LT(lastGold, firstBlue);
    }
}

TEST_F(MainViewTest, EachShowRefreshesAndTheBackgroundCheckRunsOncePerRun) {
    MainAppView& main = makeView();
    EXPECT_EQ(gatewayRefreshes, 1);
    EXPECT_EQ(updaterStarts, 1);
    EXPECT_TRUE(updates->hasStartedBackgroundCheck());
    ASSERT_TRUE(waitUntil([&] { return updateServer.requestCount(QStringLiteral("/latest.json")) == 1; }));
    window->hide();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(gatewayRefreshes, 2);
    EXPECT_EQ(updaterStarts, 2);
    // A new main view (signing out and in again) refreshes again but checks no second time.
    Q_UNUSED(main);
    makeView();
    EXPECT_EQ(gatewayRefreshes, 3);
    spin(300);
    EXPECT_EQ(updateServer.requestCount(QStringLiteral("/latest.json")), 1);
}

TEST_F(MainViewTest, TheModelSettingsRequestBringsTheSurfaceBackAndOpensTheSidebar) {
    MainAppView& main = makeView();
    presentation.setDetached(true);
    main.setSidebarCollapsed(true);
    ModelSettingsNavigation::shared().post();
    ASSERT_TRUE(waitUntil([&] { return main.selectionID() == QStringLiteral("model"); }));
    EXPECT_FALSE(presentation.isDetached());
    EXPECT_FALSE(main.isSidebarCollapsed());
    EXPECT_TRUE(main.sidebar()->isVisible());
    EXPECT_TRUE(main.homeDashboard()->chatSurface()->isVisibleTo(main.homeDashboard()));
}

TEST_F(MainViewTest, TheGuideSwitchesAutoQuoteOnOnlyAfterOpenSettings) {
    desktop.trust.trusted = false;
    desktop.accessibility->refreshTrust();
    ASSERT_FALSE(desktop.accessibility->isAccessibilityEnabled());
    MainAppView& main = makeView();
    main.setSelectionID("operation");
    auto* page = qobject_cast<OperationSettingsView*>(main.currentPage());
    ASSERT_NE(page, nullptr);
    // The user switches auto-quote on without the permission: the page asks for the guide.
    auto requestGuide = [&] {
        QAbstractButton* toggle = page->autoQuoteSwitch(OperationSettingsTab::floating);
        ASSERT_NE(toggle, nullptr);
        QTest::mouseClick(toggle, Qt::LeftButton);
    };
    // Dismissed, then granted: stays off.
    requestGuide();
    ASSERT_NE(main.accessibilityGuide(), nullptr);
    EXPECT_TRUE(main.pendingAutoQuoteEnableAfterAccessibilityGrant());
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        spin(50);
        EXPECT_TRUE(saveScreenshot(*window, "accessibility-guide", scheme));
    }
    Q_EMIT main.accessibilityGuide()->dismissRequested();
    EXPECT_EQ(main.accessibilityGuide(), nullptr);
    EXPECT_FALSE(main.pendingAutoQuoteEnableAfterAccessibilityGrant());
    desktop.trust.trusted = true;
    desktop.accessibility->refreshTrust();
    ASSERT_TRUE(desktop.accessibility->isAccessibilityEnabled());
    EXPECT_FALSE(operations->autoQuoteSelectionEnabled());

    // Open settings, then granted: on.
    desktop.trust.trusted = false;
    desktop.accessibility->refreshTrust();
    requestGuide();
    ASSERT_NE(main.accessibilityGuide(), nullptr);
    QTest::mouseClick(main.accessibilityGuide(), Qt::LeftButton, {},
                      main.accessibilityGuide()->settingsButtonRect().center());
    EXPECT_EQ(main.accessibilityGuide(), nullptr);
    EXPECT_TRUE(main.pendingAutoQuoteEnableAfterAccessibilityGrant());
    ASSERT_TRUE(waitUntil([&] { return desktop.trust.requests > 0; }));
    desktop.trust.trusted = true;
    desktop.accessibility->refreshTrust();
    EXPECT_TRUE(operations->autoQuoteSelectionEnabled());
    EXPECT_FALSE(main.pendingAutoQuoteEnableAfterAccessibilityGrant());
}

TEST_F(MainViewTest, TheUpdateBadgeDialogAndToast) {
    updateServer.serve(QStringLiteral("/latest.json"),
                       UpdateReleaseServer::Script{200, UpdateReleaseServer::feedJson("43", "1.3.0")});
    MainAppView& main = makeView();
    addSession(QStringLiteral("产品发布计划"), 4);
    ASSERT_TRUE(waitUntil([&] { return updates->hasAvailableUpdate(); }));
    ASSERT_TRUE(waitUntil([&] { return main.sidebar()->updateBadge()->isVisible(); }));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        spin(50);
        EXPECT_TRUE(saveScreenshot(*window, "main-update-badge", scheme));
    }
    QTest::mouseClick(main.sidebar()->updateBadge(), Qt::LeftButton);
    ASSERT_TRUE(updates->isDialogPresented());
    EXPECT_TRUE(main.updateDialog()->isVisible());

    // While an installation prepares, dismissing leaves it open; after a failure it closes.
    updates->setInstallPhase(AppUpdateInstallPhase::preparing());
    Q_EMIT main.updateDialog()->dismissRequested();
    EXPECT_TRUE(updates->isDialogPresented());
    updates->setInstallPhase(AppUpdateInstallPhase::downloading(0.4));
    Q_EMIT main.updateDialog()->dismissRequested();
    EXPECT_TRUE(updates->isDialogPresented());

    updates->showToast(QStringLiteral("检查更新失败，请稍后重试"));
    ASSERT_TRUE(main.updateToast()->isVisible());
    const QObjectList stack = main.children();
    EXPECT_GT(stack.indexOf(main.updateToast()), stack.indexOf(main.updateDialog()));
    // It slides up into place, 28 above the bottom edge.
    EXPECT_TRUE(waitUntil([&] { return main.updateToast()->geometry().bottom() == main.height() - 28 - 1; }));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        setScheme(scheme);
        spin(50);
        EXPECT_TRUE(saveScreenshot(*window, "update-dialog-toast", scheme));
    }
    updates->setInstallPhase(AppUpdateInstallPhase::failed(QStringLiteral("下载失败")));
    Q_EMIT main.updateDialog()->dismissRequested();
    EXPECT_FALSE(updates->isDialogPresented());
    EXPECT_FALSE(main.updateDialog()->isVisible());
    // The store clears its toast after its display time; the toast slides away.
    EXPECT_TRUE(waitUntil([&] { return !main.updateToast()->isVisible(); }, 10000));
}

TEST_F(MainViewTest, TheFootButtonsOpenSettingsAndFeedbackForTheSignedInUser) {
    MainAppView& main = makeView();
    QTest::mouseClick(main.sidebar()->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsShown, 1);
    QTest::mouseClick(main.sidebar()->feedbackButton(), Qt::LeftButton);
    ASSERT_EQ(feedbackOpened.size(), 1);
    EXPECT_FALSE(feedbackOpened[0].first.has_value());  // nobody signed in
    EXPECT_EQ(feedbackOpened[0].second, "1.2.9");
    EXPECT_EQ(main.sidebar()->settingsButton()->helpText(), localization->localized("sidebar.settings"));
    EXPECT_EQ(main.sidebar()->feedbackButton()->size(), QSize(36, 36));
    // The foot's padding of 12, then the settings button's own leading padding of 16; the feedback
    // button 12 from the trailing edge.
    MainSidebarColumn* sidebar = main.sidebar();
    const QRect settings(sidebar->settingsButton()->mapTo(sidebar, QPoint(0, 0)), QSize(36, 36));
    const QRect feedback(sidebar->feedbackButton()->mapTo(sidebar, QPoint(0, 0)), QSize(36, 36));
    EXPECT_EQ(settings.left(), 12 + 16);
    EXPECT_EQ(sidebar->width() - 1 - feedback.right(), 12);
    EXPECT_EQ(settings.top(), feedback.top());
    EXPECT_EQ(sidebar->height() - 1 - settings.bottom(), 12);
}

}  // namespace

namespace {

TEST_F(MainViewTest, SidebarHoverFillsAndTheSelectedRowKeepingItsFill) {
    const QUuid a = addSession(QStringLiteral("悬停的会话"), 3);
    const QUuid b = addSession(QStringLiteral("选中的会话"), 1);
    MainAppView& main = makeView();
    setScheme(ColorScheme::dark);
    main.setSelectionID("session:" + b.toString(QUuid::WithoutBraces));
    MainSidebarColumn* sidebar = main.sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(a) && sidebar->sessionRow(b); }));
    const QColor none = Qt::transparent;
    struct Case {
        QWidget* widget;
        std::function<QColor()> fill;
        QColor idle;
        QColor hovered;
    };
    MainSidebarSessionRow* plain = sidebar->sessionRow(a);
    MainSidebarSessionRow* selected = sidebar->sessionRow(b);
    MainSidebarNavigationRow* model = sidebar->navigationRow(MainSidebarItem::model);
    const QList<Case> cases = {
        {plain, [&] { return plain->fillColor(); }, none, QColor::fromRgbF(1, 1, 1, 0.07f)},
        {selected, [&] { return selected->fillColor(); }, QColor::fromRgbF(1, 1, 1, 0.22f),
         QColor::fromRgbF(1, 1, 1, 0.22f)},
        {model, [&] { return model->fillColor(); }, none, QColor::fromRgbF(1, 1, 1, 0.07f)},
        {sidebar->settingsButton(),
         [&] { return sidebar->settingsButton()->isHovered() ? sidebar->settingsButton()->hoverFill() : none; }, none,
         QColor::fromRgbF(1, 1, 1, 0.12f)},
        {sidebar->brandButton(), [&] { return sidebar->brandButton()->fillColor(); }, none,
         QColor::fromRgbF(1, 1, 1, 0.07f)},
    };
    const QPoint away = main.detailPane()->mapTo(window.get(), QPoint(400, 400));
    for (const Case& c : cases) {
        QTest::mouseMove(window.get(), away);
        spin(30);
        EXPECT_EQ(c.fill(), c.idle) << c.widget->objectName().toStdString();
        QTest::mouseMove(c.widget, c.widget->rect().center());
        EXPECT_TRUE(waitUntil([&] { return c.fill() == c.hovered; })) << c.widget->objectName().toStdString();
    }
    EXPECT_TRUE(main.isBrandHovered());
    // The home row counts as selected while a session is, and is filled as the selected page.
    EXPECT_EQ(sidebar->navigationRow(MainSidebarItem::home)->fillColor(), QColor::fromRgbF(1, 1, 1, 0.10f));
}

}  // namespace

namespace {

TEST_F(MainViewTest, RowsTakeClicksOnTheirRoundedShapeOnly) {
    MainAppView& main = makeView();
    MainSidebarNavigationRow* model = main.sidebar()->navigationRow(MainSidebarItem::model);
    QTest::mouseClick(model, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(main.selectionID(), "home");
    // The empty right end of the row still belongs to it.
    QTest::mouseClick(model, Qt::LeftButton, {}, QPoint(model->width() - 20, model->height() / 2));
    EXPECT_EQ(main.selectionID(), "model");
}

}  // namespace

namespace {

TEST_F(MainViewTest, TheGateShowsAFreshMainViewForEachSignIn) {
    storeSession("user-1", 3600, true, QStringLiteral("refresh-1"));
    AuthGateView gate(
        AuthGateView::Services{auth(), AuthGateView::makeMainAppView(services()), [](const QUrl&) {}, [](QWidget*) {}});
    ASSERT_TRUE(showWindow(gate, {1180, 760}));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainAppView*>(gate.currentScreen()) != nullptr; }));
    QPointer<MainAppView> first = qobject_cast<MainAppView*>(gate.currentScreen());
    EXPECT_GE(gate.minimumSizeHint().width(), 980);
    EXPECT_GE(gate.minimumSizeHint().height(), 640);
    gate.setColorScheme(ColorScheme::dark);
    EXPECT_EQ(first->colorScheme(), ColorScheme::dark);
    first->setSelectionID("model");
    first->setSidebarCollapsed(true);
    ASSERT_TRUE(waitUntil([&] { return updateServer.requestCount(QStringLiteral("/latest.json")) == 1; }));
    EXPECT_EQ(gatewayRefreshes, 1);

    // Signing out shows the login screen; signing in again a new main view at its start values.
    auth().logout();
    ASSERT_TRUE(waitUntil([&] { return gate.screen() == AuthGateView::Screen::login; }));
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); }));
    const auto session = backend.issueSession("user-1");
    storeSession("user-1", 3600, true, session.refreshToken);
    browser.follow = true;
    qobject_cast<ZumvelLoginView*>(gate.currentScreen())->startGoogleSignIn();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainAppView*>(gate.currentScreen()) != nullptr; }, 20000));
    auto* second = qobject_cast<MainAppView*>(gate.currentScreen());
    EXPECT_EQ(second->selectionID(), "home");
    EXPECT_FALSE(second->isSidebarCollapsed());
    EXPECT_EQ(second->sidebarWidth(), 280);
    EXPECT_EQ(second->colorScheme(), ColorScheme::dark);
    EXPECT_EQ(gatewayRefreshes, 2);
    spin(300);
    EXPECT_EQ(updateServer.requestCount(QStringLiteral("/latest.json")), 1);
}

}  // namespace

// A label inside a button draws with the button's text role unless its own role is set: the
// rows' titles must show the scheme's text colour, not the application palette's button text.
TEST(SidebarRowTextTest, TitlesDrawInTheSchemesTextColour) {
    const auto countNear = [](const QImage& image, const QColor& wanted) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - wanted.red()) <= 8 && std::abs(c.green() - wanted.green()) <= 8 &&
                    std::abs(c.blue() - wanted.blue()) <= 8)
                    ++count;
            }
        return count;
    };
    const QColor text = AppPalette::primaryText().resolve(ColorScheme::dark);
    MainSidebarNavigationRow navigation;
    navigation.setInputs({MainSidebarItem::model, QStringLiteral("AI 配置"), false, 16, ColorScheme::dark});
    navigation.resize(240, 46);
    MainSidebarSessionRow session;
    session.setInputs({QStringLiteral("周报整理"), false, 16, ColorScheme::dark});
    session.resize(240, 46);
    for (QWidget* row : {static_cast<QWidget*>(&navigation), static_cast<QWidget*>(&session)}) {
        QImage image(row->size(), QImage::Format_ARGB32);
        image.fill(QColor(31, 31, 31));
        row->render(&image);
        EXPECT_GT(countNear(image, text), 10) << row->metaObject()->className();
        EXPECT_EQ(countNear(image, Qt::black), 0) << row->metaObject()->className();
    }
}
