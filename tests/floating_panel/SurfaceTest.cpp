// The chat surface root and its window bridges over a real PanelState, with two top-level
// windows where the design has the main window and the floating panel.
#include "OpenClawTestGateway.h"
#include "SurfaceTestSupport.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "config/AppPalette.h"
#include "conversation/SessionDeletionConfirmation.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "desktop/AccessibilityGuideOverlay.h"
#include "floating_panel/ComposerControlButton.h"
#include "floating_panel/ComposerSendButton.h"
#include "floating_panel/ComposerTargetMenu.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingHistorySessionRow.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "floating_panel/FloatingPanelView.h"
#include "ui_kit/VirtualRowList.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

using Layout = FloatingPanelView::Layout;

// Each row gives the surface width, the stored sidebar width and the two flags, then the expected
// sidebar, chat and content widths and the inset. The numbers fit the chat column being 12 wider
// than its content's room and centring the content: at 1224 the column is 1224 and the content
// 920, so the inset is (1224 - 920) / 2 = 152. With the sidebar, 600 = 268 + 12 + 320.
TEST(SurfaceLayoutTest, WidthsFromTheSurfaceAndTheStoredSidebarWidth) {
    struct Case {
        double w, stored;
        bool sidebar, wide;
        double sidebarWidth, chat, content, inset;
    };
    // The 300-wide row keeps the chat at 320 even though the surface has less room, and the 1200
    // row raises a stored 100 to 220, leaving 1200 - 220 - 12 = 968 for the chat.
    const Case cases[] = {
        {600, 300, true, true, 268, 320, 320, 0},       {600, 300, true, false, 268, 320, 320, 0},
        {1400, 300, false, true, 268, 1400, 920, 240},  {1400, 300, false, false, 268, 1400, 640, 380},
        {824, 300, false, true, 300, 824, 800, 12},      // available 800 → 800
        {1224, 300, false, true, 300, 1224, 920, 152},   // 1200 → 920
        {1924, 300, false, true, 300, 1924, 988, 468},   // 1900 → 988
        {2224, 300, false, true, 300, 2224, 1020, 602},  // 2200 → 1020
        {300, 300, true, true, 220, 320, 320, 0},        // very narrow: wider than the surface
        {1200, 100, true, true, 220, 968, 920, 24},      // a stored 100 shows 220
    };
    for (const Case& c : cases) {
        const Layout layout = FloatingPanelView::computeLayout(c.w, c.stored, c.sidebar, c.wide);
        // The sidebar width is only checked where the sidebar is shown; the hidden rows still
        // carry a value, but nothing compares it.
        if (c.sidebar) {
            EXPECT_EQ(layout.sidebarWidth, c.sidebarWidth) << c.w;
        }
        EXPECT_EQ(layout.chatWidth, c.chat) << c.w;
        EXPECT_EQ(layout.contentWidth, c.content) << c.w;
        EXPECT_EQ(layout.horizontalInset, c.inset) << c.w;
    }
    // 268 is the widest sidebar that leaves the chat its 320 in a 600 surface: 600 - 320 - 12.
    EXPECT_EQ(FloatingPanelView::computeLayout(600, 300, true, true).maxSidebarWidth, 268);
}

// Builds real panel views over the fixture's PanelState and stores, one as the detached floating
// panel and one as the embedded home surface, so tests can compare the two top-level windows.
class ChatSurfaceTest : public SurfaceFixture {
protected:
    // The views are built over the fixture's stores, so they are dropped before the base teardown
    // releases those stores.
    void TearDown() override {
        floating.reset();
        embedded.reset();
        SurfaceFixture::TearDown();
    }
    // The same store set goes to every view, so both presentations see one shared state, and a
    // change made through one shows in the other.
    FloatingPanelView::Stores stores() {
        return {*state,   *config, *openClaw, presentation, *operations, *localization, *desktop.accessibility,
                *settings};
    }
    // The flag only picks the configuration; the view is sized but not shown, so tests that need
    // it on screen call show().
    std::unique_ptr<FloatingPanelView> make(bool floatingRole, QSize size = {900, 640}) {
        auto view = std::make_unique<FloatingPanelView>(
            stores(), floatingRole ? FloatingPanelView::Configuration::detachedFloating()
                                   : FloatingPanelView::Configuration::embeddedHome());
        view->resize(size);
        return view;
    }
    void show(FloatingPanelView& view) {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Keyboard tests need their window to really have the focus; activation is asynchronous under
    // the window manager, so this waits up to 5 s for it.
    void activate(FloatingPanelView& view) {
        view.activateWindow();
        view.raise();
        ASSERT_TRUE(waitUntil([&] { return view.isActiveWindow(); }, 5000));
    }
    // A plain coloured image, used both as a preview item and as dragged image data.
    static QImage picture() {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(QColor(240, 160, 40));
        return image;
    }
    // Sends a built drag (XDND cannot be driven) to the chat column; returns whether it was accepted.
    static bool drag(FloatingPanelView& view, const QMimeData& data, bool drop) {
        QWidget* column = view.chatColumn();
        // Half across and a third down lands inside the column, away from its edges.
        const QPoint at(column->width() / 2, column->height() / 3);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(column, &enter);
        // With no drop wanted, or an enter that was declined, the answer is the enter event's;
        // otherwise the drop's own acceptance is returned.
        if (!drop || !enter.isAccepted())
            return enter.isAccepted();
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(column, &dropEvent);
        return dropEvent.isAccepted();
    }

    std::unique_ptr<FloatingPanelView> floating;
    std::unique_ptr<FloatingPanelView> embedded;
};

TEST_F(ChatSurfaceTest, SidebarWidthIsClampedAndStored) {
    state->setFloatingHistorySidebarVisible(true);
    // The stored 100 is under the sidebar's smallest width, which the view must raise when it
    // shows the sidebar.
    settings->setValue(FloatingPanelView::sidebarWidthKey, 100.0);
    floating = make(true, {1200, 600});
    show(*floating);
    EXPECT_EQ(floating->sidebar()->inputs().width, 220);
    // Showing clamps only what is shown; the stored value is rewritten only when the width is set.
    EXPECT_EQ(settings->value(FloatingPanelView::sidebarWidthKey).toDouble(), 100);  // shown clamped only
    floating->setSidebarWidth(1000);
    // A request for 1000 is clamped to 480 and that clamped value is what gets stored.
    EXPECT_EQ(settings->value(FloatingPanelView::sidebarWidthKey).toDouble(), 480);
    EXPECT_EQ(floating->sidebar()->inputs().width, 480);
    // 492 is the 480 sidebar plus the 12 between it and the column.
    EXPECT_EQ(floating->chatColumn()->x(), 492);
    EXPECT_EQ(floating->chatColumn()->width(), 1200 - 492);
    // The composer and the list get the column's content width and inset.
    const Layout layout = floating->currentLayout();
    EXPECT_EQ(floating->composer()->inputs().contentWidth, layout.contentWidth);
    EXPECT_EQ(floating->messages()->inputs().horizontalInset, layout.horizontalInset);
    // Hidden sidebar: the column takes the whole width.
    state->setFloatingHistorySidebarVisible(false);
    EXPECT_EQ(floating->chatColumn()->width(), 1200);
    // The column widens at once, but the sidebar stays visible until its slide-out animation ends,
    // hence the long wait.
    EXPECT_TRUE(waitUntil([&] { return !floating->sidebar()->isVisible(); }, 10000));  // after sliding out
    // Back in from the leading edge.
    state->setFloatingHistorySidebarVisible(true);
    EXPECT_TRUE(floating->sidebar()->isVisible());
    // Shown again, it starts left of the surface and slides in, so x is negative before it settles
    // at 0.
    EXPECT_LT(floating->sidebar()->x(), 0);
    EXPECT_TRUE(waitUntil([&] { return floating->sidebar()->x() == 0; }, 10000));
    EXPECT_EQ(floating->chatColumn()->x(), 492);
}

TEST_F(ChatSurfaceTest, KeyHandlerDecisions) {
    floating = make(true);
    show(*floating);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool consumed;
    };
    // Only Ctrl+Shift+Plus is consumed. Ctrl+Alt+= and a bare = are declined, and Escape is
    // declined because there is no preview to close.
    const Case cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), false},  // no preview: declined
        {Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("="), false},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("+"), true},
        {Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="), false},
    };
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(floating->handleKeyDown(event), c.consumed) << c.key;
    }
    // 17 is one step above the 16 that the next test finds untouched, so the single consumed zoom
    // raised the size once.
    EXPECT_EQ(state->uiFontSize(), 17);
    floating->setImagePreview(ImagePreviewItem::make(picture()));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
    // Escape still closes a preview with Shift held, and the preview is cleared.
    EXPECT_TRUE(floating->handleKeyDown(escape));  // with modifiers too
    EXPECT_EQ(floating->imagePreview(), std::nullopt);
}

TEST_F(ChatSurfaceTest, KeysReachOnlyTheActiveWindowsSurface) {
    floating = make(true, {700, 500});
    embedded = make(false, {700, 500});
    show(*embedded);
    show(*floating);
    // Both windows are 700 wide, so placing the panel at 720 keeps them apart and each key goes to
    // the window named.
    floating->move(720, 0);
    floating->setImagePreview(ImagePreviewItem::make(picture()));
    embedded->setImagePreview(ImagePreviewItem::make(picture()));
    activate(*floating);
    // Escape in the floating panel closes its preview only.
    QTest::keyClick(floating->windowHandle(), Qt::Key_Escape);
    // Both surfaces had a preview; only the active window's handler runs, so only its preview is
    // cleared.
    EXPECT_EQ(floating->imagePreview(), std::nullopt);
    EXPECT_TRUE(embedded->imagePreview().has_value());
    // A press delivered to the window that is not active reaches no handler.
    QTest::keyClick(embedded->windowHandle(), Qt::Key_Escape);
    // A key click sent to the inactive window's handle reaches no surface handler, so its preview
    // stays.
    EXPECT_TRUE(embedded->imagePreview().has_value());
    QTest::keyClick(embedded->windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
    // The Ctrl+= sent to the inactive window is ignored as well: the size stays at 16.
    EXPECT_EQ(state->uiFontSize(), 16);
    // "=" without Ctrl is declined and types into the focused editor.
    floating->composer()->editor()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return floating->composer()->editor()->hasFocus(); }));
    QTest::keyClick(floating->windowHandle(), Qt::Key_Equal, Qt::NoModifier);
    // The declined "=" falls through to the focused composer and ends up in the shared question
    // input.
    EXPECT_EQ(state->questionInput(), QStringLiteral("="));
    // With Ctrl it zooms, once.
    QTest::keyClick(floating->windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(state->uiFontSize(), 17);
    // The zoom consumed the key, so no second "=" reached the editor.
    EXPECT_EQ(state->questionInput(), QStringLiteral("="));
}

// Both presentations hear every focus request; only the one the chat is shown in takes it,
// and its window keeps the keyboard. Here the home surface stays on screen while the chat is
// detached, as nothing hides it.
TEST_F(ChatSurfaceTest, OnlyThePresentationShownTakesTheFocusRequests) {
    // A sent message gives the history a first session to pick again later from the sidebar.
    sendAndWait(*state, QStringLiteral("first"));
    const QUuid first = *state->activeSessionID();
    floating = make(true, {700, 500});
    embedded = make(false, {700, 500});
    show(*embedded);
    show(*floating);
    floating->move(720, 0);
    // Detached, the floating panel is the presentation that shows the chat, so it is the one that
    // should take focus requests.
    presentation.setDetached(true);
    activate(*floating);
    ComposerTextEditor* panelEditor = floating->composer()->editor();
    // Each check waits for the panel to be active with its editor focused, then gives the home
    // window half a second in which it must not become active. A typed "x" proves the keys land in
    // the panel; the input is then cleared for the next check.
    const auto keepsTheKeyboard = [&](const char* what) {
        EXPECT_TRUE(waitUntil([&] { return floating->isActiveWindow() && panelEditor->hasFocus(); }, 5000)) << what;
        EXPECT_FALSE(waitUntil([&] { return embedded->isActiveWindow(); }, 500)) << what;
        EXPECT_FALSE(embedded->composer()->isComposerFocused()) << what;
        QTest::keyClick(floating->windowHandle(), Qt::Key_X);
        EXPECT_EQ(state->questionInput(), QStringLiteral("x")) << what;
        state->setQuestionInput(QString());
    };

    // A choice in the panel's target picker.
    QTest::mouseClick(floating->findChild<ComposerControlButton*>(QStringLiteral("composerTargetTrigger")),
                      Qt::LeftButton);
    auto* menu = floating->findChild<ComposerTargetMenu*>(QStringLiteral("composerTargetMenu"));
    ASSERT_TRUE(menu && waitUntil([&] { return menu->isVisible(); }));
    // Choosing a target closes the menu, and the panel must keep the keyboard afterwards.
    QTest::mouseClick(menu->row(kTarget), Qt::LeftButton);
    keepsTheKeyboard("target chosen");

    // A session row in the panel's sidebar, after a new session.
    state->startNewSession();
    keepsTheKeyboard("new session");
    state->setFloatingHistorySidebarVisible(true);
    FloatingHistorySessionRow* row = nullptr;
    // The row is only clicked once it exists, is visible and the sidebar has slid fully in to x 0;
    // otherwise the click could land while it is still moving.
    ASSERT_TRUE(waitUntil([&] {
        row = floating->sidebar()->row(first);
        return row && row->isVisible() && floating->sidebar()->x() == 0;
    }));
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(state->activeSessionID(), first);
    keepsTheKeyboard("session chosen");

    // Attached again: the home surface takes the request, into its own window.
    presentation.setDetached(false);
    // Attached again, the embedded surface shows the chat, so the same request now activates its
    // window and focuses its editor.
    state->requestComposerFocus();
    EXPECT_TRUE(
        waitUntil([&] { return embedded->isActiveWindow() && embedded->composer()->editor()->hasFocus(); }, 5000));
    EXPECT_FALSE(floating->composer()->editor()->hasFocus());
}

TEST_F(ChatSurfaceTest, DropBridgeTakesFilesAndImagesOnly) {
    floating = make(true);
    show(*floating);
    QMimeData text;
    text.setText(QStringLiteral("plain words"));
    // Plain text is neither a file nor an image, so the enter is declined and the drop is never
    // sent.
    EXPECT_FALSE(drag(*floating, text, true));
    // The highlight updates a turn late, so the loop is spun before checking that it never came
    // on.
    spin(30);
    EXPECT_FALSE(floating->isChatAreaDropTargeted());

    // A folder is accepted and highlighted, and adds nothing.
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dir.path())});
    QWidget* column = floating->chatColumn();
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(column, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The highlight follows the accepted enter only on a later event-loop turn.
    EXPECT_FALSE(floating->isChatAreaDropTargeted());  // one turn late
    ASSERT_TRUE(waitUntil([&] { return floating->isChatAreaDropTargeted(); }));
    EXPECT_TRUE(floating->composer()->inputs().isDropTargeted);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(column, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return !floating->isChatAreaDropTargeted(); }));
    // A folder is accepted, but after the drop settles it must add no attachment.
    spin(100);
    EXPECT_TRUE(state->attachments().isEmpty());

    // An image and a file are appended to what is pending.
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(path, "notes");
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(drag(*floating, file, true));
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }));
    QMimeData image;
    image.setImageData(picture());
    EXPECT_TRUE(drag(*floating, image, true));
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 2; }));
    EXPECT_EQ(state->attachments()[0].fileName, QStringLiteral("notes.txt"));
    // The dropped items are appended in order; an image without a file name gets this fixed name.
    EXPECT_EQ(state->attachments()[1].fileName, QStringLiteral("Dragged Image.png"));

    // Clicks reach the widgets in the column: nothing lies over them.
    ComposerSendButton* send = floating->composer()->findChild<ComposerSendButton*>();
    // childAt at the send button's centre must find the button itself, so no overlay left by the
    // drop lies over it.
    const QPoint center = send->mapTo(floating.get(), send->rect().center());
    EXPECT_EQ(floating->childAt(center), send);
}

TEST_F(ChatSurfaceTest, OnlyTheHandlingSurfaceScrolls) {
    floating = make(true);
    embedded = make(false);
    // Neither view is shown: which surface handles scroll commands follows the presentation alone.
    EXPECT_TRUE(embedded->handlesScrollCommands());
    EXPECT_FALSE(floating->handlesScrollCommands());
    EXPECT_TRUE(embedded->messages()->inputs().handlesScrollCommands);
    presentation.setDetached(true);
    // Detaching moves the role to the floating panel, and each list's inputs follow.
    EXPECT_FALSE(embedded->messages()->inputs().handlesScrollCommands);
    EXPECT_TRUE(floating->messages()->inputs().handlesScrollCommands);
}

TEST_F(ChatSurfaceTest, GuideClosesWhenPermissionIsGranted) {
    // Asking again while untrusted puts the state into the inconsistency case that the guide
    // reports.
    desktop.trust.trusted = false;
    desktop.accessibility->requestAccess();
    floating = make(true);
    show(*floating);
    state->setShowBackfillAccessibilityGuide(true);
    AccessibilityGuideOverlay* guide = floating->accessibilityGuide();
    ASSERT_TRUE(guide && guide->isVisible());
    EXPECT_EQ(guide->guideType(), AccessibilityGuideType::inconsistency);
    // The guide covers the whole view.
    EXPECT_EQ(guide->geometry(), floating->rect());
    // The 300 ms lets the fade-in finish before the pictures are taken.
    spin(300);  // faded in
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        floating->setColorScheme(scheme);
        floating->grab().save(SurfaceTest::screenshotPath(QStringLiteral("surface-guide"), scheme));
    }
    desktop.trust.trusted = true;
    // Granting clears the guide flag at once; the overlay itself fades out, hence the wait.
    desktop.accessibility->requestAccess();
    EXPECT_FALSE(state->showBackfillAccessibilityGuide());
    EXPECT_TRUE(waitUntil([&] { return !guide->isVisible(); }, 10000));

    // Its one action closes it and asks for the permission.
    desktop.trust.trusted = false;
    desktop.accessibility->requestAccess();
    // The count of permission requests so far, so the click's own request can be told apart.
    const int requests = desktop.trust.requests;
    state->setShowBackfillAccessibilityGuide(true);
    ASSERT_TRUE(waitUntil([&] { return guide->isVisible(); }));
    spin(300);
    // The click lands on the settings button's centre; it clears the flag and raises the request
    // count.
    QTest::mouseClick(guide, Qt::LeftButton, {}, guide->settingsButtonRect().center());
    EXPECT_FALSE(state->showBackfillAccessibilityGuide());
    EXPECT_TRUE(waitUntil([&] { return desktop.trust.requests > requests; }));
}

TEST_F(ChatSurfaceTest, DeleteConfirmsInADialogAndDeletesFromTheStore) {
    sendAndWait(*state, QStringLiteral("第一个问题"));
    // The summary is flushed so that the store holds it before any deletion is tried.
    await(state->flushPendingSaves());
    ASSERT_EQ(storedSummaries().size(), 1);
    const QUuid id = state->sessionHistory().first().id;
    state->setFloatingHistorySidebarVisible(true);
    floating = make(true);
    show(*floating);
    FloatingHistorySessionRow* row = floating->sidebar()->row(id);
    ASSERT_NE(row, nullptr);

    // Cancel first: nothing is deleted.
    row->deleteAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return floating->deletionDialog() && floating->deletionDialog()->isVisible(); }));
    QMessageBox* dialog = floating->deletionDialog();
    // The question is window-modal over the panel, not over the whole application.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->text(), QStringLiteral("确认删除会话？"));
    EXPECT_EQ(dialog->informativeText(), QStringLiteral("删除后将无法恢复。"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelDeletion")), Qt::LeftButton);
    // Cancelling must also clear the session awaiting deletion, or a later confirmation could act
    // on it.
    ASSERT_TRUE(waitUntil([&] { return !floating->deletionConfirmation()->sessionPendingDeletion(); }));
    EXPECT_EQ(state->sessionHistory().size(), 1);

    row->deleteAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return floating->deletionDialog() && floating->deletionDialog()->isVisible(); }));
    QPushButton* remove = floating->deletionDialog()->findChild<QPushButton*>(QStringLiteral("confirmDeletion"));
    EXPECT_EQ(remove->text(), QStringLiteral("删除"));
    QTest::mouseClick(remove, Qt::LeftButton);
    // Confirming removes the session from the shared history, and then from the stored summaries.
    ASSERT_TRUE(waitUntil([&] { return state->sessionHistory().isEmpty(); }));
    EXPECT_TRUE(storedSummaries().isEmpty());
}

// The question is a box with its title and a close button only: the window manager draws no title
// bar of its own (where it would put minimise and maximise buttons), and each way of closing it,
// its close button or the window manager's close, answers "取消" and deletes nothing.
TEST_F(ChatSurfaceTest, DeletionQuestionHasOnlyACloseButtonAndClosingItDeletesNothing) {
    sendAndWait(*state, QStringLiteral("第一个问题"));
    await(state->flushPendingSaves());
    ASSERT_EQ(storedSummaries().size(), 1);
    const QUuid id = state->sessionHistory().first().id;
    state->setFloatingHistorySidebarVisible(true);
    floating = make(true);
    show(*floating);
    FloatingHistorySessionRow* row = floating->sidebar()->row(id);
    ASSERT_NE(row, nullptr);
    X11WindowInspector wm;
    ASSERT_TRUE(wm.isOpen());

    // Both ways out are run in turn against the same row, so each must leave the session in place
    // for the next.
    enum class Exit { closeButton, windowManagerClose };
    for (Exit exit : {Exit::closeButton, Exit::windowManagerClose}) {
        const std::string name = exit == Exit::closeButton ? "its close button" : "the window manager's close";
        row->deleteAction()->trigger();
        ASSERT_TRUE(waitUntil([&] { return floating->deletionDialog() && floating->deletionDialog()->isVisible(); }))
            << name;
        // A QPointer, because closing the question may delete the box before it is checked.
        QPointer<QMessageBox> dialog = floating->deletionDialog();
        // The native window id is what the X11 inspector queries for actions, frame and close
        // requests.
        const quint64 window = dialog->winId();
        // Managed: the window manager has said what it offers on the window and what it draws.
        ASSERT_TRUE(waitUntil([&] {
            // Until the window manager lists the close action and reports frame extents, the
            // window is not yet managed and the checks below would mean nothing.
            return wm.allowedActions(window).contains(u"_NET_WM_ACTION_CLOSE") && wm.frameExtents(window);
        })) << name;
        const QMargins frame = *wm.frameExtents(window);
        // Equal top and bottom frame sizes mean the manager drew only a border and no taller title
        // bar.
        EXPECT_EQ(frame.top(), frame.bottom()) << name << ": a title bar " << frame.top() << " high";
        auto* close = dialog->findChild<QAbstractButton*>(QStringLiteral("closeDeletion"));
        ASSERT_NE(close, nullptr) << name;
        EXPECT_TRUE(close->isVisible()) << name;
        // The close button must sit in the box's own top-right corner, within 8 px of the top and
        // 9 px of the right edge.
        EXPECT_LE(close->geometry().top(), 8) << name;
        EXPECT_GE(close->geometry().right(), dialog->width() - 9) << name;
        const QList<QAbstractButton*> buttons = dialog->findChildren<QAbstractButton*>();
        EXPECT_EQ(buttons.size(), 3) << name << ": 删除, 取消 and the close button";

        if (exit == Exit::closeButton)
            QTest::mouseClick(close, Qt::LeftButton);
        else
            wm.requestClose(window);
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); })) << name;
        EXPECT_TRUE(waitUntil([&] { return !floating->deletionConfirmation()->sessionPendingDeletion(); })) << name;
        // Only after a pause can the unchanged history and store show that no deletion started.
        spin(300);  // a deletion, had one started, would have reached the store
        EXPECT_EQ(state->sessionHistory().size(), 1) << name;
        EXPECT_EQ(storedSummaries().size(), 1) << name;
    }
}

// Deleting by keys alone in the history sidebar: Tab into the list and the arrows to the row, the
// Menu key or Shift+F10, Down and Return, then the question answered by keys. The focus goes on to the row now showing the
// next session (the one before when the last was deleted); the active session stays.
TEST_F(ChatSurfaceTest, ASessionDeletedByKeysLeavesTheFocusOnTheNextRow) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    // Four sessions; selecting the first makes it the active session that every case must leave
    // active.
    const QList<QUuid> ids = seedHistory(4);
    state->selectSession(ids[0]);
    state->setFloatingHistorySidebarVisible(true);
    floating = make(true);
    show(*floating);
    activate(*floating);
    FloatingHistorySidebarView* sidebar = floating->sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->row(ids[3]) != nullptr && state->activeSessionID() == ids[0]; }));
    // Returns the session whose row holds the keyboard focus, or nothing when the focus is
    // elsewhere.
    const auto focusedSession = [&]() -> std::optional<QUuid> {
        for (const QUuid& id : ids)
            if (QWidget* row = sidebar->row(id); row && row->hasFocus())
                return id;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        int row;  // in ids
        const char* menuKey;
        const char* answer;  // after the key that moves to the delete button, if any
        bool deletes;
        int focusAfter;  // in ids
    };
    // Escape on row 2 keeps row 2 focused. Deleting row 1 moves focus to ids[2], the next session.
    // Deleting the last row, 3, moves it back to ids[2], since no session follows.
    const Case cases[] = {
        {"Escape", 2, "shift+F10", "Escape", false, 2},
        {"Tab then Return", 1, "Menu", "Tab", true, 2},
        {"an arrow then Return, the last row", 3, "Menu", "arrow", true, 2},
    };
    for (const Case& c : cases) {
        // Into the list with Tab (Ctrl+Tab leaves the composer, where Tab types, should it have
        // taken the keyboard back), then to the row with the arrows.
        sidebar->list()->setFocus(Qt::TabFocusReason);
        // Up to 40 presses, each waiting for the focus to move, so a stuck Tab fails instead of
        // looping.
        for (int step = 0; step < 40 && !focusedSession(); ++step) {
            QWidget* before = QApplication::focusWidget();
            const bool inEditor = before && before->objectName() == QStringLiteral("composerTextEditor");
            ASSERT_TRUE(xtest.key(inEditor ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab"))) << c.name;
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << c.name;
        }
        ASSERT_TRUE(focusedSession().has_value()) << c.name << ": Tab never reached the list";
        // Home puts the focus on ids[0], so the Down presses below count rows from the top.
        ASSERT_TRUE(xtest.key(QStringLiteral("Home"))) << c.name;
        ASSERT_TRUE(waitUntil([&] { return focusedSession() == ids[0]; })) << c.name;
        // Up to 8 Down presses, each of which must move the focus, until the case's row is
        // reached.
        for (int step = 0; step < 8 && focusedSession() != ids[c.row]; ++step) {
            const std::optional<QUuid> before = focusedSession();
            ASSERT_TRUE(xtest.key(QStringLiteral("Down"))) << c.name;
            ASSERT_TRUE(waitUntil([&] { return focusedSession() != before; })) << c.name << ": Down moved nothing";
        }
        ASSERT_EQ(focusedSession(), ids[c.row]) << c.name << ": Down never reached the row";
        // The menu runs its own loop until it is answered: the keys that choose in it come from
        // inside that loop.
        QTimer choose;
        // The timer polls every 20 ms for the open context menu, then sends Down and Return from
        // inside the menu's loop to choose its delete entry.
        QObject::connect(&choose, &QTimer::timeout, [&] {
            if (qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                choose.stop();
                xtest.key(QStringLiteral("Down"));
                xtest.key(QStringLiteral("Return"));
            }
        });
        // It is armed before the menu key, since the key that opens the menu only returns once
        // that loop ends.
        choose.start(20);
        ASSERT_TRUE(xtest.key(QString::fromLatin1(c.menuKey))) << c.name;
        ASSERT_TRUE(waitUntil([&] {
            return floating->deletionDialog() && floating->deletionDialog()->isActiveWindow();
        })) << c.name;
        QPointer<QMessageBox> box = floating->deletionDialog();
        auto* remove = box->findChild<QPushButton*>(QStringLiteral("confirmDeletion"));
        auto* cancel = box->findChild<QPushButton*>(QStringLiteral("cancelDeletion"));
        // The question opens with the focus on cancel, so a stray Return deletes nothing.
        ASSERT_TRUE(waitUntil([&] { return cancel->hasFocus(); })) << c.name;
        if (c.deletes) {
            // The buttons' order depends on the dialog style, so the arrow key is chosen by
            // whether delete lies left or right of cancel.
            const bool left = remove->mapTo(box, QPoint()).x() < cancel->mapTo(box, QPoint()).x();
            const QString move = QString::fromLatin1(c.answer) == u"Tab" ? QStringLiteral("Tab")
                                 : left                                  ? QStringLiteral("Left")
                                                                         : QStringLiteral("Right");
            ASSERT_TRUE(xtest.key(move)) << c.name;
            ASSERT_TRUE(waitUntil([&] { return remove->hasFocus(); })) << c.name;
            ASSERT_TRUE(xtest.key(QStringLiteral("Return"))) << c.name;
        } else {
            // The cases that do not delete press their answer key directly, here Escape.
            ASSERT_TRUE(xtest.key(QString::fromLatin1(c.answer))) << c.name;
        }
        ASSERT_TRUE(waitUntil([&] { return box.isNull() || !box->isVisible(); })) << c.name;
        if (c.deletes) {
            // The row goes first; then the store must no longer hold the session.
            ASSERT_TRUE(waitUntil([&] { return sidebar->row(ids[c.row]) == nullptr; })) << c.name;
            EXPECT_FALSE(isStored(ids[c.row])) << c.name;
        } else {
            spin(300);  // a deletion, had one started, would have reached the list
            EXPECT_NE(sidebar->row(ids[c.row]), nullptr) << c.name;
        }
        EXPECT_TRUE(waitUntil([&] { return focusedSession() == ids[c.focusAfter]; }))
            << c.name << ": the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        // Deleting another session never changes which one is active.
        EXPECT_EQ(state->activeSessionID(), ids[0]) << c.name;
    }
}

// The panel's message list by keys: empty, it is no stop (Shift+Tab from the composer goes past
// it, Tab comes straight back); with a reply, Shift+Tab walks the reply's parts from its last
// action back to its text and out, and Tab from there retraces that walk to the composer.
TEST_F(ChatSurfaceTest, ShiftTabRetracesTabThroughTheMessageList) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    FakeProvider::Script script;
    script.text = {QStringLiteral("An answer.")};
    provider.setScript(script);
    floating = make(true);
    show(*floating);
    activate(*floating);
    ComposerTextEditor* editor = floating->composer()->editor();
    FloatingPanelMessagesView* list = floating->messages();
    editor->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    // A key, then the focus once the list's stop has handed it on.
    const auto step = [&](const char* key) -> QWidget* {
        QWidget* before = QApplication::focusWidget();
        // A null result means the key could not be sent or the focus never moved.
        if (!xtest.key(QString::fromLatin1(key)) || !waitUntil([&] { return QApplication::focusWidget() != before; }))
            return nullptr;
        // The list's scroll area may take the focus for a moment before handing it on; this waits
        // up to 1 s for that, then reports where it came to rest.
        waitUntil([&] { return QApplication::focusWidget() != list->scrollArea(); }, 1000);
        return QApplication::focusWidget();
    };
    const auto inList = [&](QWidget* widget) { return widget && list->isAncestorOf(widget); };

    // With no messages the list is no stop, so Shift+Tab from the editor must land outside it.
    QWidget* beforeList = step("shift+Tab");
    ASSERT_NE(beforeList, nullptr);
    EXPECT_FALSE(inList(beforeList)) << beforeList->objectName().toStdString();
    EXPECT_EQ(step("Tab"), editor);

    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    // Typing "hi" and Return sends a question, so the scripted reply gives the list focusable
    // parts.
    for (const char* key : {"h", "i", "Return"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil(
        [&] {
            return state->messages().size() == 2 && state->pendingReplyIDs().isEmpty() &&
                   state->messages().last().text == QStringLiteral("An answer.");
        },
        30000));
    const QUuid replyID = state->messages().last().id;
    ASSERT_TRUE(waitUntil([&] { return list->messageParts(replyID).size() >= 2; }));
    ASSERT_TRUE(editor->hasFocus());
    QList<QWidget*> backward;
    QWidget* out = nullptr;
    // Shift+Tab at most 10 times, gathering each focused widget inside the list until one lands
    // outside.
    for (int count = 0; count < 10 && !out; ++count) {
        QWidget* focused = step("shift+Tab");
        ASSERT_NE(focused, nullptr) << count;
        if (inList(focused))
            backward << focused;
        else
            out = focused;
    }
    // The walk leaves the list where the empty-list press had landed.
    EXPECT_EQ(out, beforeList);
    // Walking backward visits the reply's parts in reverse, from its last action to its text.
    EXPECT_EQ(backward, [&] {
        QList<QWidget*> parts = list->messageParts(replyID);
        std::reverse(parts.begin(), parts.end());
        return parts;
    }());
    QList<QWidget*> forward;
    // Tab retraces the walk until the editor has the focus again, recording every stop on the way.
    for (int count = 0; count < 10 && !editor->hasFocus(); ++count) {
        QWidget* focused = step("Tab");
        ASSERT_NE(focused, nullptr) << count;
        if (focused != editor)
            forward << focused;
    }
    ASSERT_TRUE(editor->hasFocus());
    std::reverse(backward.begin(), backward.end());
    // The forward stops must be the backward ones in reverse order.
    EXPECT_EQ(forward, backward);
}

TEST_F(ChatSurfaceTest, TypeReturnAndTheReplyStreamsIn) {
    provider.setScript(FakeProvider::paced(50, 40, 12, QStringLiteral("流式 ")));
    state->setFloatingHistorySidebarVisible(true);
    floating = make(true);
    show(*floating);
    activate(*floating);
    ComposerTextEditor* editor = floating->composer()->editor();
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    // Typed through an input method: a composition, then its commit.
    QInputMethodEvent composing(QStringLiteral("yong san ju hua"), {});
    QApplication::sendEvent(editor, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("用三句话介绍一下流式输出"));
    QApplication::sendEvent(editor, &commit);
    // Only the committed string reaches the shared input.
    EXPECT_EQ(state->questionInput(), QStringLiteral("用三句话介绍一下流式输出"));
    QTest::keyClick(floating->windowHandle(), Qt::Key_Return);
    // Return adds the question and the reply at once, so the last message is the one that streams.
    ASSERT_EQ(state->messages().size(), 2);
    const QUuid replyID = state->messages().last().id;
    int growth = 0;
    QString last;
    // Counts each distinct text of the streaming reply; with the view as context, the connection
    // ends when the view is reset.
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, floating.get(), [&] {
        if (const auto m = state->activeStreamingAssistantMessage(); m && m->text != last) {
            last = m->text;
            ++growth;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    // At least two distinct texts show the reply arrived in pieces rather than all at once.
    EXPECT_GE(growth, 2);  // it grew in steps
    EXPECT_TRUE(state->messages().last().text.contains(QStringLiteral("流式")));
    EXPECT_TRUE(waitUntil([&] { return floating->messages()->bubble(replyID) != nullptr; }));
    floating.reset();
    // A fresh surface per scheme, with a few more sessions in the sidebar.
    QDateTime time = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString& title :
         {QStringLiteral("周报提纲"), QStringLiteral("Python 列表去重"), QStringLiteral("旅行清单")}) {
        // Three extra summaries, ten minutes apart from an hour back, fill the sidebar for the
        // pictures.
        state->upsertSessionSummary(QUuid::createUuid(), title, time, time);
        time = time.addSecs(-600);
    }
    // Each scheme gets a new surface, with its scheme set before it is first shown.
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        floating = make(true);
        floating->setColorScheme(scheme);
        show(*floating);
        spin(400);
        floating->grab().save(SurfaceTest::screenshotPath(QStringLiteral("surface-floating"), scheme));
        floating.reset();
    }
}

TEST_F(ChatSurfaceTest, ShowingDuringAnAgentRunPreparesNoConnection) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    replaceOpenClawClient(gateway->home);
    ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway->url, true));
    config->selectOpenClawAgent(OpenClawAgent::localID);
    // The state is built again after the agent is saved and selected, so that it starts with the
    // agent chosen.
    state = makeState();
    // Shown with the agent selected and no run: the gateway connection is prepared.
    floating = make(true);
    show(*floating);
    // Showing with the agent selected and no run prepares the connection; reaching the gateway may
    // take up to 60 s.
    ASSERT_TRUE(waitUntil(
        [&] { return openClaw->connectionState().is(OpenClawClient::ConnectionState::Kind::connected); }, 60000));
    floating->hide();
    state->setQuestionInput(QStringLiteral("slow: take your time"));
    state->sendTapped();
    ASSERT_TRUE(waitUntil([&] { return openClaw->activeChat().has_value(); }, 60000));
    // The spy starts only once the run is active, so it sees just the changes that showing might
    // cause.
    QSignalSpy changes(openClaw.get(), &OpenClawClient::connectionStateChanged);
    floating->show();
    spin(300);
    // Showing again while a run is under way must leave the connection untouched: no state changes
    // at all.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(openClaw->activeChat().has_value());
    // Stops the slow reply, so the run does not outlast the test.
    state->stopReply();
}

}  // namespace
