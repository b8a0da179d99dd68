#include "AppDelegateTestSupport.h"

#include "XTestDriver.h"
#include "app/FloatingPanelFrame.h"
#include "app/SnapGroupToolbarView.h"
#include "config/AppPalette.h"
#include "platform/X11DesktopServices.h"
#include "ui_kit/HoverIconButton.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using Edge = FloatingPanelFrame::Edge;

namespace {

QString savedFrame(SettingsStore& settings) {
    return settings.value(FloatingPanelFrame::savedFrameKey).toString();
}

QPoint globalCenter(QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

}  // namespace

// The panel on the test display under its window manager.
class FloatingPanelTest : public AppDelegateFixture {
protected:
    ActiveWindowSource& activeWindowsForDelegate() override { return *x11->activeWindows; }
    void SetUp() override {
        AppDelegateFixture::SetUp();
        signedIn = true;
        xtest.moveTo({640, 512});
    }
    FloatingPanelWindow* showPanel() {
        presentation.setDetached(true);
        FloatingPanelWindow* panel = delegate->window();
        EXPECT_TRUE(panel != nullptr);
        EXPECT_TRUE(waitUntil([&] { return panel && panel->isVisible() && panel->isActiveWindow(); }));
        return panel;
    }
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    XTestDriver xtest;
    std::unique_ptr<DesktopServices> x11 = X11DesktopServices::create();
};

TEST_F(FloatingPanelTest, EachShowFocusesTheComposerWithTheSidebarClosedAndCloseHidesIt) {
    launch();
    FloatingPanelWindow* panel = showPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ((panel->windowFlags() & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_EQ(panel->minimumSize(), QSize(630, 480));
    EXPECT_EQ(panel->titleRow()->height(), 52);
    {
        // Off the taskbar and above other windows, as the window manager reads it.
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(panel->winId()),
                                              QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_WINDOW_TYPE")});
        ASSERT_TRUE(xprop.waitForFinished(5000));
        const QByteArray properties = xprop.readAllStandardOutput();
        EXPECT_TRUE(properties.contains("_NET_WM_STATE_SKIP_TASKBAR")) << properties.toStdString();
        EXPECT_TRUE(properties.contains("_NET_WM_STATE_ABOVE")) << properties.toStdString();
    }
    EXPECT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == u"composer"; }));
    writeScreenshot(panel, QStringLiteral("floating-panel-window-light"));
    delegate->setColorScheme(ColorScheme::dark);
    EXPECT_EQ(panel->palette().color(QPalette::Window), AppPalette::windowBackground().dark);
    writeScreenshot(panel, QStringLiteral("floating-panel-window-dark"));
    delegate->setColorScheme(ColorScheme::light);

    QTest::mouseClick(panel->sidebarButton(), Qt::LeftButton);
    EXPECT_TRUE(state->isFloatingHistorySidebarVisible());
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(presentation.isDetached());
    EXPECT_FALSE(panel->isVisible());

    panel->close();  // closed by other means: still only hidden
    EXPECT_EQ(delegate->window(), panel);

    EXPECT_EQ(showPanel(), panel);
    EXPECT_FALSE(state->isFloatingHistorySidebarVisible());
    EXPECT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == u"composer"; }));
}

TEST_F(FloatingPanelTest, NewSessionButtonMakesAnEmptyConversationActive) {
    sendAndWait(*state, QStringLiteral("first"));
    const QUuid before = *state->activeSessionID();
    launch();
    FloatingPanelWindow* panel = showPanel();
    QTest::mouseClick(panel->newSessionButton(), Qt::LeftButton);
    ASSERT_TRUE(state->activeSessionID().has_value());
    EXPECT_NE(*state->activeSessionID(), before);
    EXPECT_TRUE(state->messages().isEmpty());
}

TEST_F(FloatingPanelTest, DefaultFrameOnTheTestScreen) {
    ASSERT_EQ(available(), QRect(0, 0, 1280, 1024)) << "the test display has no panels";
    launch();
    FloatingPanelWindow* panel = showPanel();
    EXPECT_TRUE(waitUntil([&] { return panel->geometry() == QRect(626, 102, 630, 819); }))
        << panel->geometry().x() << "," << panel->geometry().y() << " " << panel->width() << "x" << panel->height();
}

TEST_F(FloatingPanelTest, SavedFrameIsRestoredAndABadOneGivesTheDefault) {
    const struct {
        QString saved;
        QRect expected;
    } cases[] = {
        {QStringLiteral("{{100, 100}, {800, 600}}"), QRect(100, 100, 800, 600)},
        {QStringLiteral("{{100, 100}, {0, 600}}"), QRect(626, 102, 630, 819)},
        {QStringLiteral("garbage"), QRect(626, 102, 630, 819)},
    };
    for (const auto& c : cases) {
        settings->setValue(FloatingPanelFrame::savedFrameKey, c.saved);
        delegate->createFloatingPanelIfNeeded();
        EXPECT_EQ(delegate->window()->geometry(), c.expected) << c.saved.toStdString();
        delete delegate->window();
        spin(10);
    }
}

TEST_F(FloatingPanelTest, UserDragSavesButPlacementDoesNot) {
    ASSERT_TRUE(xtest.isOpen());
    launch();
    FloatingPanelWindow* panel = showPanel();
    const QRect start = panel->geometry();
    settings->remove(FloatingPanelFrame::savedFrameKey);

    // Pulled back on screen by the application: never saved.
    panel->setFrame(QRect(5000, 5000, 700, 600));
    delegate->showFloatingPanel();
    EXPECT_TRUE(waitUntil([&] { return available().intersects(panel->geometry()); }));
    spin(600);
    EXPECT_TRUE(savedFrame(*settings).isEmpty());

    // Dragged by the title row: saved once the frame is still.
    panel->setFrame(start);
    ASSERT_TRUE(waitUntil([&] { return panel->geometry() == start; }));
    spin(200);
    const QPoint grip = panel->titleRow()->mapToGlobal(QPoint(panel->titleRow()->width() / 2 - 40, 26));
    xtest.moveTo(grip);
    spin(100);
    xtest.pressButton(1);
    for (int step = 1; step <= 10; ++step) {
        spin(30);
        xtest.moveTo(grip - QPoint(step * 15, step * 8));
    }
    spin(100);
    xtest.releaseButton(1);
    ASSERT_TRUE(waitUntil([&] { return !savedFrame(*settings).isEmpty(); }, 5000)) << "no save after the drag";
    const auto saved = FloatingPanelFrame::fromString(savedFrame(*settings));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->toRect(), panel->geometry());
    EXPECT_NE(panel->geometry().topLeft(), start.topLeft());
    EXPECT_EQ(panel->size(), start.size());
}

TEST_F(FloatingPanelTest, SnapStripExpandsOnHoverSnapsAndCollapsesAfterLeaving) {
    launch();
    FloatingPanelWindow* panel = showPanel();
    SnapGroupToolbarView* snap = panel->snapGroup();
    EXPECT_EQ(snap->size(), QSize(146, 40));
    EXPECT_FALSE(snap->isExpanded());

    // Pointed at again while the window manager may still be placing the panel.
    ASSERT_TRUE(waitUntil([&] {
        xtest.moveTo(globalCenter(snap->trigger()));
        return waitUntil([&] { return snap->isExpanded(); }, 1000);
    }));
    int previousX = -1;
    for (Edge edge : {Edge::left, Edge::right, Edge::top, Edge::bottom}) {
        HoverIconButton* button = snap->edgeButton(edge);
        ASSERT_TRUE(button && button->isVisible());
        EXPECT_GT(button->mapTo(snap, QPoint()).x(), previousX);
        previousX = button->mapTo(snap, QPoint()).x();
    }
    xtest.moveTo(globalCenter(snap->edgeButton(Edge::left)));
    // The pointer has arrived on the strip's button; a collapse would have run by the end of the spin.
    ASSERT_TRUE(waitUntil([&] { return snap->edgeButton(Edge::left)->isHovered(); }));
    spin(300);
    EXPECT_TRUE(snap->isExpanded()) << "moving onto the strip keeps it open";
    writeScreenshot(panel->titleRow(), QStringLiteral("floating-panel-snap-strip-light"));

    const QRect v = available();
    const struct {
        Edge edge;
        QRect expected;
    } snaps[] = {
        {Edge::left, FloatingPanelFrame::snapFrame(Edge::left, v).toRect()},
        {Edge::right, FloatingPanelFrame::snapFrame(Edge::right, v).toRect()},
        {Edge::top, FloatingPanelFrame::snapFrame(Edge::top, v).toRect()},
        {Edge::bottom, FloatingPanelFrame::snapFrame(Edge::bottom, v).toRect()},
    };
    for (const auto& s : snaps) {
        snap->edgeButton(s.edge)->click();
        EXPECT_TRUE(waitUntil([&] { return panel->geometry() == s.expected; }))
            << int(s.edge) << ": " << panel->geometry().x() << "," << panel->geometry().y() << " " << panel->width()
            << "x" << panel->height();
        EXPECT_EQ(savedFrame(*settings), FloatingPanelFrame::toString(QRectF(s.expected)));
    }

    QElapsedTimer left;
    xtest.moveTo({10, 1000});
    left.start();
    ASSERT_TRUE(waitUntil([&] { return !snap->isExpanded(); }));
    EXPECT_GE(left.elapsed(), 100);
}
