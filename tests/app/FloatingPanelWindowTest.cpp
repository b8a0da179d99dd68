#include "FocusWalk.h"
#include "PanelOnDisplayFixture.h"
#include "X11PeerClientProcess.h"
#include "X11WindowInspector.h"

#include "app/FloatingPanelFrame.h"
#include "app/SnapGroupToolbarView.h"
#include "config/AppPalette.h"
#include "config/HotKeyPreset.h"
#include "floating_panel/ComposerTextEditor.h"
#include "ui_kit/HoverIconButton.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVariantAnimation>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using Edge = FloatingPanelFrame::Edge;

namespace {

QString savedFrame(SettingsStore& settings) {
    return settings.value(FloatingPanelFrame::savedFrameKey).toString();
}

}  // namespace

// The panel on the test display under its window manager.
class FloatingPanelTest : public PanelOnDisplayFixture {
protected:
    FloatingPanelWindow* showPanel() {
        presentation.setDetached(true);
        FloatingPanelWindow* panel = delegate->window();
        EXPECT_TRUE(panel != nullptr);
        EXPECT_TRUE(waitUntil([&] { return panel && panel->isVisible() && panel->isActiveWindow(); }));
        return panel;
    }
    // Both surfaces, and the panel shown by the hot key: its composer's editor, or null.
    ComposerTextEditor* showPanelWithBothSurfaces() {
        launchWithBothSurfaces();
        if (HasFatalFailure())
            return nullptr;
        pressHotKey();
        FloatingPanelWindow* panel = delegate->window();
        return panel ? panel->surface()->findChild<ComposerTextEditor*>() : nullptr;
    }
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Puts the pointer on the widget until the condition holds. A window just shown may still
    // be placed by the window manager when the pointer arrives, and then no enter event comes:
    // a nudge of a pixel brings one.
    bool hoverUntil(QWidget* widget, const std::function<bool()>& condition) {
        int nudge = 0;
        return waitUntil(
            [&] {
                xtest.moveTo(globalCenter(widget) + QPoint(nudge++ % 2, 0));
                return waitUntil(condition, 1000);
            },
            20000);
    }
    // Puts the panel back at `frame` with no frame saved and the pointer resting on `grip` (a
    // point in the panel); returns the grip on the screen.
    QPoint startOver(FloatingPanelWindow* panel, const QRect& frame, QPoint grip) {
        panel->setFrame(frame);
        EXPECT_TRUE(waitUntil([&] { return panel->geometry() == frame; }));
        spin(300);
        settings->remove(FloatingPanelFrame::savedFrameKey);
        const QPoint onScreen = panel->mapToGlobal(grip);
        xtest.moveTo(onScreen);
        spin(100);
        return onScreen;
    }
    // Waits until the saved frame is the panel's frame.
    bool waitForSavedFrame(FloatingPanelWindow* panel) {
        return waitUntil(
            [&] {
                const auto saved = FloatingPanelFrame::fromString(savedFrame(*settings));
                return saved && saved->toRect() == panel->geometry();
            },
            5000);
    }
};

TEST_F(FloatingPanelTest, EachShowFocusesTheComposerWithTheSidebarClosedAndCloseHidesIt) {
    launch();
    FloatingPanelWindow* panel = showPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ((panel->windowFlags() & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_EQ(panel->minimumSize(), QSize(630, 480));
    // A screen reader meets the panel as a window named in the interface language.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->role(), QAccessible::Window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
              LocalizationManager::shared().localized(QStringLiteral("composer.quorviFloatTitle")));
    EXPECT_EQ(panel->titleRow()->height(), 52);
    // Off the taskbar and the pager and above other windows, as the window manager reads it, at
    // every show (it drops a window's states when the window is hidden).
    const auto expectOffTaskbarAndAbove = [&](const char* when) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(panel->winId()),
                                              QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_WINDOW_TYPE")});
        ASSERT_TRUE(xprop.waitForFinished(5000));
        const QByteArray properties = xprop.readAllStandardOutput();
        for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
            EXPECT_TRUE(properties.contains(state)) << when << ": " << properties.toStdString();
    };
    expectOffTaskbarAndAbove("first show");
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
    expectOffTaskbarAndAbove("shown again");
    EXPECT_FALSE(state->isFloatingHistorySidebarVisible());
    EXPECT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == u"composer"; }));
}

// While the desktop shows a dialog of its own for this application (its permission for Insert's
// keys, or for the panel's key), the panel is not kept above and goes below the dialog, still
// shown; once the user has answered, either way, it is above other windows again without taking
// the focus from where the user left it. The dialog stands in as another client's window, there
// before the panel steps aside (GNOME's dialog for the key shows before it counts as asking).
TEST_F(FloatingPanelTest, TheDesktopsOwnDialogIsNotCoveredWhileItAsks) {
    using Consent = GlobalHotKeyService::DesktopConsent;
    enum class Asker { keys, panelKey };
    const struct {
        const char* name;
        Asker asker;
        Consent answer;  // the panel's key: the consent after the user's answer
    } cases[] = {
        {"insert-keys", Asker::keys, Consent::notAsked},
        {"panel-key-added", Asker::panelKey, Consent::notAsked},
        {"panel-key-declined", Asker::panelKey, Consent::declined},
    };
    const auto tellConsent = [&](Consent consent) {
        hotKeys.consent = consent;
        Q_EMIT hotKeys.desktopBindingChanged(
            HotKeyManager::hotKeyID,
            consent == Consent::asking
                ? std::optional(GlobalHotKeyService::Error{-1, QStringLiteral("the desktop is asking the user")})
                : std::nullopt);
    };
    launch();
    X11WindowInspector wm;
    ASSERT_TRUE(wm.isOpen());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11PeerClientProcess dialog;
        ASSERT_TRUE(dialog.start());
        const quint64 dialogWindow = dialog.windowId();
        FloatingPanelWindow* panel = showPanel();
        ASSERT_TRUE(panel);
        const quint64 panelWindow = panel->winId();
        const auto keptAbove = [&] { return wm.states(panelWindow).contains(u"_NET_WM_STATE_ABOVE"); };
        const auto overTheDialog = [&] {
            const QList<quint64> order = wm.stacking();
            return order.indexOf(panelWindow) > order.indexOf(dialogWindow);
        };
        const auto windows = [&] {
            QStringList order;
            for (quint64 window : wm.stacking())
                order.append(QLatin1String(window == panelWindow    ? "panel"
                                           : window == dialogWindow ? "dialog"
                                                                    : "other"));
            return QStringLiteral("stacking %1; panel states %2")
                .arg(order.join(u' '), wm.states(panelWindow).join(u' '))
                .toStdString();
        };
        ASSERT_TRUE(waitUntil([&] { return keptAbove() && overTheDialog(); })) << windows();

        if (c.asker == Asker::keys)
            desktop.keystrokes.setAskingUser(true);
        else
            tellConsent(Consent::asking);
        EXPECT_TRUE(waitUntil([&] { return !keptAbove() && !overTheDialog(); })) << windows();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(wm.isViewable(panelWindow)) << "the panel hid";
        EXPECT_TRUE(presentation.isDetached());
        // The user turns to the dialog.
        ASSERT_TRUE(waitUntil([&] {
            dialog.command(QStringLiteral("activate"));
            return waitUntil([&] { return wm.activeWindow() == dialogWindow; }, 1000);
        }));
        const QString shot = QCoreApplication::applicationDirPath() +
                             QStringLiteral("/../screenshots/app/desktop-dialog-in-view-%1.png").arg(c.name);
        QDir().mkpath(QFileInfo(shot).absolutePath());
        EXPECT_TRUE(panel->screen()->grabWindow(0).save(shot)) << shot.toStdString();

        if (c.asker == Asker::keys)
            desktop.keystrokes.setAskingUser(false);
        else
            tellConsent(c.answer);
        EXPECT_TRUE(waitUntil([&] { return keptAbove() && overTheDialog(); })) << windows();
        EXPECT_EQ(wm.activeWindow(), dialogWindow) << "the panel took the focus back";
        EXPECT_TRUE(panel->isKeptAbove());

        presentation.setDetached(false);
        ASSERT_TRUE(waitUntil([&] { return !wm.isViewable(panelWindow); }));
    }
    // Shown while the desktop asks (the user pressed the panel's key), the panel is not kept above;
    // it is once the answer has come.
    desktop.keystrokes.setAskingUser(true);
    FloatingPanelWindow* panel = showPanel();
    ASSERT_TRUE(panel);
    const auto keptAbove = [&] { return wm.states(panel->winId()).contains(u"_NET_WM_STATE_ABOVE"); };
    EXPECT_TRUE(waitUntil([&] { return wm.isViewable(panel->winId()) && !keptAbove(); }));
    desktop.keystrokes.setAskingUser(false);
    EXPECT_TRUE(waitUntil(keptAbove));
}

// The window manager may take the panel off screen while the application still has it shown
// (Plasma hides a tool window of an application that is no longer active; a pager minimises it):
// the next press of the hot key brings it back with the keyboard in its composer, and the press
// after that hides it as usual.
TEST_F(FloatingPanelTest, OnePressBringsBackAPanelTheWindowManagerTookOffScreen) {
    launch();
    pressHotKey();
    FloatingPanelWindow* panel = delegate->window();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->isActiveWindow(); }));
    X11WindowInspector inspector;
    ASSERT_TRUE(inspector.isOpen());
    // A request made before the window manager took the window in is dropped: it is asked once
    // the panel is managed, and again while the window manager has not acted on it (under load).
    ASSERT_TRUE(waitUntil([&] { return inspector.stacking().contains(panel->winId()); })) << "never managed";
    QElapsedTimer sinceRequest;
    ASSERT_TRUE(waitUntil([&] {
        if (!inspector.isViewable(panel->winId()))
            return true;
        if (!sinceRequest.isValid() || sinceRequest.elapsed() > 500) {
            inspector.requestIconify(panel->winId());
            sinceRequest.start();
        }
        return false;
    })) << "the window manager kept it";
    ASSERT_TRUE(presentation.isDetached());

    pressHotKey();
    EXPECT_TRUE(presentation.isDetached());
    EXPECT_TRUE(waitUntil([&] { return inspector.isViewable(panel->winId()) && panel->isActiveWindow(); }))
        << "the press did not bring the panel back";
    EXPECT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == u"composer"; }));

    pressHotKey();
    EXPECT_FALSE(presentation.isDetached());
    EXPECT_TRUE(waitUntil([&] { return !inspector.isViewable(panel->winId()); }));
}

// The application's two chat surfaces over the one conversation: the home dashboard's in the
// main window and the panel's. Whatever asks for the composer's focus while the panel shows
// leaves the keyboard in the panel, and hiding the panel gives it back to the main window that
// was in front at the press.
TEST_F(FloatingPanelTest, WithBothSurfacesThePanelKeepsTheKeyboardAndHandsItBack) {
    ComposerTextEditor* editor = showPanelWithBothSurfaces();
    ASSERT_TRUE(editor);
    FloatingPanelWindow* panel = delegate->window();
    const auto panelKeepsTheKeyboard = [&](const char* what) {
        EXPECT_TRUE(waitUntil([&] { return panel->isActiveWindow() && editor->hasFocus(); })) << what;
        EXPECT_FALSE(waitUntil([&] { return home->isActiveWindow(); }, 500)) << what;
    };
    panelKeepsTheKeyboard("shown by the hot key");
    QTest::mouseClick(panel->newSessionButton(), Qt::LeftButton);
    panelKeepsTheKeyboard("new session");
    // Keys typed on the desktop reach the panel's composer.
    xtest.key(QStringLiteral("x"));
    EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"x"; })) << state->questionInput().toStdString();

    pressHotKey();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(waitUntil([&] { return home->isActiveWindow(); }));
}

// The first key typed as the panel comes up lands in its composer, on its first show and on a
// show after the keyboard was left on a button of the panel. On a loaded machine the window
// manager's activation of the panel and the user's first key can be taken in before the work the
// show left for the application's next turns: the activation then gives the keyboard to the
// widget the window names as its focus, and the key follows it. So the window names the
// composer's editor from the show itself, before anything else runs; then the real key, typed
// once the window manager has focused the panel, reaches the composer.
TEST_F(FloatingPanelTest, TheFirstKeyTypedAsThePanelComesUpReachesTheComposer) {
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    FloatingPanelWindow* panel = delegate->window();
    auto* editor = panel->surface()->findChild<ComposerTextEditor*>();
    ASSERT_TRUE(editor);
    X11WindowInspector desktop;
    ASSERT_TRUE(desktop.isOpen() && xtest.isOpen());

    const struct {
        const char* name;
        const char* key;
    } shows[] = {{"first show", "h"}, {"shown again after the keyboard was left on the sidebar button", "i"}};
    for (const auto& show : shows) {
        SCOPED_TRACE(show.name);
        // The turn that handles the press and shows the panel, and nothing after it.
        hotKeys.press(HotKeyManager::hotKeyID);
        for (int pass = 0; pass < 8 && !panel->isVisible(); ++pass)
            QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->focusWidget(), editor)
            << "the activation would give the keyboard to "
            << (panel->focusWidget() ? panel->focusWidget()->objectName().toStdString()
                                     : "the first control of the panel");

        const quint64 window = panel->winId();
        ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == window && desktop.focusWindow() == window; }))
            << "the window manager never focused the panel";
        const QString before = state->questionInput();
        ASSERT_TRUE(xtest.key(QString::fromLatin1(show.key)));
        EXPECT_TRUE(waitUntil([&] { return state->questionInput() == before + QLatin1String(show.key); }))
            << "typed: " << state->questionInput().toStdString() << ", the keyboard at "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

        // The keyboard left on a button of the title row, and the panel hidden by the hot key.
        panel->sidebarButton()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return panel->sidebarButton()->hasFocus(); }));
        pressHotKey();
        ASSERT_TRUE(waitUntil([&] { return !panel->isVisible() && home->isActiveWindow(); }));
    }
}

// Keys typed into the panel as soon as it has the keyboard, each held as a person holds it, all
// land in its composer in order, though the keyboard leaves the panel and comes straight back
// while one of them is down and its press not yet read. Right after a show on a loaded machine
// the window system does so, and the application takes the leave and the return in one go, as a
// deactivation and an activation of the panel: the key down then was pressed in the panel, not
// held over from another window, and types.
TEST_F(FloatingPanelTest, AKeyDownAsTheKeyboardLeavesThePanelAndComesStraightBackTypes) {
    ComposerTextEditor* editor = showPanelWithBothSurfaces();
    ASSERT_TRUE(editor);
    FloatingPanelWindow* panel = delegate->window();
    X11WindowInspector desktop;
    ASSERT_TRUE(desktop.isOpen() && xtest.isOpen());
    const quint64 window = panel->winId();
    ASSERT_TRUE(waitUntil([&] {
        return desktop.activeWindow() == window && desktop.focusWindow() == window && panel->isActiveWindow() &&
               editor->hasFocus();
    })) << "the panel never had the keyboard";

    const QString before = state->questionInput();
    for (const char* key : {"q", "1"}) {
        ASSERT_TRUE(xtest.holdKey(QString::fromLatin1(key), true));
        // Away and straight back before the application reads the press, as the toolkit hands on
        // a focus that left and returned while the application was busy.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(panel);
        QT_WARNING_POP
        spin(100);
        ASSERT_TRUE(xtest.holdKey(QString::fromLatin1(key), false));
    }
    EXPECT_TRUE(waitUntil([&] { return state->questionInput() == before + QLatin1String("q1"); }))
        << "typed: \"" << state->questionInput().mid(before.size()).toStdString() << '"';
    EXPECT_TRUE(panel->isActiveWindow() && editor->hasFocus());
}

// The hot key as the X11 grab holds it, over another application's window, with the keyboard's
// repeat on: its letter held as fingers hold it, or held past the wait for its release. After a
// look at the panel the question typed is the one stored, none of the chord's keys in it; the press
// that hides the panel gives the keyboard back to the other window, which reads none of them.
TEST_F(FloatingPanelTest, TheHotKeysLetterHeldTypesNothingIntoThePanelNorIntoTheWindowUnderIt) {
    operations->selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    delegate = std::make_unique<AppDelegate>(AppDelegate::Services{
        *state, presentation, *operations, *settings, *x11->hotKeys, selectionMonitor(), *desktop.accessibility,
        *backend, frontmost(), activeWindowsForDelegate(), [] { return true; }, [] {}});
    delegate->setSurfaceFactory(
        [this](QWidget* parent) { return surface(ChatSurfacePresentationRole::detachedFloating, parent); });
    launch();
    ASSERT_TRUE(waitUntil([&] { return delegate->window() != nullptr; }));
    FloatingPanelWindow* panel = delegate->window();
    X11WindowInspector desktop;
    X11PeerClientProcess peer;
    ASSERT_TRUE(desktop.isOpen() && xtest.isOpen() && peer.start());
    ASSERT_TRUE(peer.command(QStringLiteral("plain ")));
    ASSERT_TRUE(xtest.repeatKeys(500, 30));

    for (const int holdMs : {100, 1500}) {
        SCOPED_TRACE(holdMs);
        ASSERT_TRUE(peer.command(QStringLiteral("activate")));
        ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == peer.windowId(); }));
        ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), holdMs));
        ASSERT_TRUE(waitUntil([&] {
            return panel->isActiveWindow() && QApplication::focusWidget() &&
                   QApplication::focusWidget()->objectName() == u"composerTextEditor";
        })) << "the panel never had the keyboard";
        spin(700);  // the user looks at the panel before typing
        for (const char* key : {"a", "s", "k"})
            ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
        EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"ask"; }))
            << "typed: " << state->questionInput().toStdString();
        state->setQuestionInput({});

        peer.takeLines();
        ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), holdMs));
        ASSERT_TRUE(waitUntil([&] { return !panel->isVisible() && desktop.activeWindow() == peer.windowId(); }))
            << "the other window did not get the keyboard back";
        // Longer than the key's repeats would take to start and type.
        const QString typedThere = peer.waitForLine(QStringLiteral("changed"), 1500);
        EXPECT_TRUE(typedThere.isEmpty()) << "the other window read " << typedThere.toStdString();
    }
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

// A button that is up never leaves the window manager moving or resizing the panel: a click
// whose release comes at once (a touchpad tap, a scripted click) on an empty part of the title
// row or on an edge changes nothing, nor does a flick whose release comes with its movement,
// however the pointer goes on afterwards; a drag of 20 px with a hand's pace moves the panel and
// is saved.
TEST_F(FloatingPanelTest, ReleasedButtonLeavesNoMoveRunning) {
    ASSERT_TRUE(xtest.isOpen());
    launch();
    FloatingPanelWindow* panel = showPanel();
    const QRect start = panel->geometry();
    const QPoint titleGrip(panel->titleRow()->width() / 2 - 40, 26);
    const QPoint leftEdge(2, panel->height() / 2);
    const struct {
        const char* name;
        QPoint grip;  // in the panel
        QPoint step;  // each movement with the button down
        int steps;
        int paceMs;  // between the events; 0: all at once
        bool moves;
    } cases[] = {
        {"instant click on the title row", titleGrip, {}, 0, 0, false},
        {"instant click on the left edge", leftEdge, {}, 0, 0, false},
        {"flick of 20 px", titleGrip, QPoint(-5, -3), 4, 0, false},
        {"drag of 20 px", titleGrip, QPoint(-5, -3), 4, 40, true},
    };
    for (const auto& c : cases) {
        const QPoint grip = startOver(panel, start, c.grip);
        ASSERT_EQ(panel->geometry(), start) << c.name;
        // Without a pace, every event is in before the panel reads the first.
        xtest.pressButton(1);
        for (int i = 1; i <= c.steps; ++i) {
            if (c.paceMs)
                spin(c.paceMs);
            xtest.moveTo(grip + c.step * i);
        }
        if (c.paceMs)
            spin(100);
        xtest.releaseButton(1);
        if (c.moves) {
            ASSERT_TRUE(waitUntil([&] { return panel->geometry() != start; })) << c.name;
            EXPECT_EQ(panel->size(), start.size()) << c.name;
            EXPECT_TRUE(waitForSavedFrame(panel)) << c.name << ": saved " << savedFrame(*settings).toStdString();
        }
        // With the button up, the pointer wanders off: whatever the panel did, it stays.
        spin(200);
        const QRect settled = panel->geometry();
        for (int i = 1; i <= 10; ++i) {
            xtest.moveTo(grip + QPoint(-12 * i, 9 * i));
            spin(30);
        }
        EXPECT_FALSE(waitUntil([&] { return panel->geometry() != settled; }, 1000))
            << c.name << ": the panel follows a pointer with no button held, now at " << panel->geometry().x() << ","
            << panel->geometry().y() << " " << panel->width() << "x" << panel->height();
        if (!c.moves) {
            EXPECT_EQ(panel->geometry(), start) << c.name;
            EXPECT_TRUE(savedFrame(*settings).isEmpty()) << c.name;
        }
        // A move left running would take this click as its end.
        xtest.pressButton(1);
        xtest.releaseButton(1);
        spin(100);
    }
}

// However slowly the user drags or resizes, the frame is saved once it has been still for
// 300 ms: a drag whose first movement comes long after the press, a resize with a long pause in
// the middle (the window manager reports a resize as it goes, so the pause itself is saved).
TEST_F(FloatingPanelTest, SlowDragAndResizeAreSavedOnceStill) {
    ASSERT_TRUE(xtest.isOpen());
    launch();
    FloatingPanelWindow* panel = showPanel();
    const QRect start = panel->geometry();
    // Longer than the 3 s after which a user's change used to count as over.
    const int longPause = 3500;
    const struct {
        const char* name;
        QPoint grip;  // in the panel
        QPoint step;
        bool resizes;
    } cases[] = {
        {"drag", QPoint(panel->titleRow()->width() / 2 - 40, 26), QPoint(-15, -8), false},
        {"resize", QPoint(2, panel->height() / 2), QPoint(-10, 0), true},
    };
    for (const auto& c : cases) {
        const QPoint grip = startOver(panel, start, c.grip);
        xtest.pressButton(1);
        if (!c.resizes)
            spin(longPause);
        for (int i = 1; i <= 10; ++i) {
            xtest.moveTo(grip + c.step * i);
            spin(30);
            if (c.resizes && i == 5) {
                EXPECT_TRUE(waitUntil([&] { return !savedFrame(*settings).isEmpty(); }, 3000)) << "button down";
                spin(longPause);
            }
        }
        spin(100);
        xtest.releaseButton(1);
        ASSERT_TRUE(waitUntil([&] { return panel->geometry() != start; })) << c.name;
        EXPECT_EQ(panel->size() != start.size(), c.resizes) << c.name;
        EXPECT_TRUE(waitForSavedFrame(panel)) << c.name << ": saved " << savedFrame(*settings).toStdString();
    }
    // Once the user's change is over, a move the user did not make is not saved.
    spin(600);
    const QString saved = savedFrame(*settings);
    panel->move(panel->pos() + QPoint(5, 5));
    EXPECT_FALSE(waitUntil([&] { return savedFrame(*settings) != saved; }, 1000));
}

TEST_F(FloatingPanelTest, SnapStripExpandsOnHoverSnapsAndCollapsesAfterLeaving) {
    launch();
    FloatingPanelWindow* panel = showPanel();
    SnapGroupToolbarView* snap = panel->snapGroup();
    EXPECT_EQ(snap->size(), QSize(146, 40));
    EXPECT_FALSE(snap->isExpanded());

    ASSERT_TRUE(hoverUntil(snap->trigger(), [&] { return snap->isExpanded(); }));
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

// The snap control by keys alone: Return or Space on the trigger opens the strip with the focus
// on its first button, which shows the mark; Tab and the arrows go round the four, Return picks
// one as a click does and Escape closes the strip with the focus back on the trigger. With the
// pointer away, the strip holds open while the focus is on it.
TEST_F(FloatingPanelTest, SnapStripByKeysAlone) {
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    xtest.moveTo({10, 1000});
    pressHotKey();
    FloatingPanelWindow* panel = delegate->window();
    ASSERT_TRUE(panel);
    SnapGroupToolbarView* snap = panel->snapGroup();
    auto* editor = panel->surface()->findChild<ComposerTextEditor*>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow() && editor->hasFocus(); }));
    // Backwards from the composer (Ctrl+Shift+Tab leaves the editor, where Tab types) to the trigger.
    for (int step = 0; step < 60 && !snap->trigger()->hasFocus(); ++step) {
        ASSERT_TRUE(
            FocusWalk::step(xtest, editor->hasFocus() ? QStringLiteral("ctrl+shift+Tab") : QStringLiteral("shift+Tab")))
            << "the focus stopped on " << FocusWalk::describe(QApplication::focusWidget()).toStdString();
    }
    ASSERT_TRUE(snap->trigger()->hasFocus()) << "the trigger was never reached";

    const auto openWith = [&](const QString& key) {
        ASSERT_TRUE(xtest.key(key));
        ASSERT_TRUE(waitUntil([&] {
            return snap->isExpanded() && snap->expansionProgress() == 1 && snap->edgeButton(Edge::left)->hasFocus();
        })) << key.toStdString()
            << " did not open the strip on its first button";
    };
    ASSERT_NO_FATAL_FAILURE(openWith(QStringLiteral("Return")));
    const QString problem = FocusWalk::markProblem(panel->grab().toImage(), panel, snap->edgeButton(Edge::left));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    writeScreenshot(panel->titleRow(), QStringLiteral("floating-panel-snap-strip-focus-light"));

    const struct {
        const char* key;
        Edge focused;
    } walk[] = {{"Tab", Edge::right},        {"Right", Edge::top}, {"Down", Edge::bottom}, {"Tab", Edge::left},
                {"shift+Tab", Edge::bottom}, {"Up", Edge::top},    {"Left", Edge::right},  {"Left", Edge::left}};
    for (const auto& w : walk) {
        ASSERT_TRUE(FocusWalk::step(xtest, QString::fromLatin1(w.key))) << w.key << " did not move the focus";
        EXPECT_EQ(QApplication::focusWidget(), snap->edgeButton(w.focused))
            << w.key << ": " << FocusWalk::describe(QApplication::focusWidget()).toStdString();
    }
    EXPECT_FALSE(waitUntil([&] { return !snap->isExpanded(); }, 500)) << "the strip closed under the focus";

    ASSERT_TRUE(FocusWalk::step(xtest, QStringLiteral("Escape"))) << "Escape left the focus where it was";
    EXPECT_EQ(QApplication::focusWidget(), snap->trigger());
    EXPECT_TRUE(waitUntil([&] { return !snap->isExpanded() && snap->expansionProgress() == 0; }));

    ASSERT_NO_FATAL_FAILURE(openWith(QStringLiteral("space")));
    const QRect v = available();
    const struct {
        const char* keys;
        Edge edge;
    } picks[] = {{"Return", Edge::left}, {"Right space", Edge::right}};
    for (const auto& pick : picks) {
        const QStringList keys = QString::fromLatin1(pick.keys).split(u' ');
        for (int i = 0; i + 1 < keys.size(); ++i)
            ASSERT_TRUE(FocusWalk::step(xtest, keys[i]));
        ASSERT_EQ(QApplication::focusWidget(), snap->edgeButton(pick.edge));
        ASSERT_TRUE(xtest.key(keys.last()));
        const QRect expected = FloatingPanelFrame::snapFrame(pick.edge, v).toRect();
        EXPECT_TRUE(waitUntil([&] { return panel->geometry() == expected; }))
            << pick.keys << ": " << panel->geometry().x() << "," << panel->geometry().y() << " " << panel->width()
            << "x" << panel->height();
        EXPECT_TRUE(waitForSavedFrame(panel)) << pick.keys;
        // As after a click, the strip stays open.
        EXPECT_TRUE(snap->isExpanded());
        EXPECT_EQ(QApplication::focusWidget(), snap->edgeButton(pick.edge));
    }
    ASSERT_TRUE(FocusWalk::step(xtest, QStringLiteral("Escape")));
    EXPECT_EQ(QApplication::focusWidget(), snap->trigger());
    EXPECT_TRUE(waitUntil([&] { return !snap->isExpanded(); }));
}

// The strip and the trigger give way to each other over 0.18 s, easing in and out: driven
// frame by frame, the eased progress, each one's opacity and scale, and the picture between.
TEST_F(FloatingPanelTest, SnapStripFadesAndScalesInAndOut) {
    launch();
    FloatingPanelWindow* panel = showPanel();
    SnapGroupToolbarView* snap = panel->snapGroup();
    QVariantAnimation* animation = snap->expansionAnimation();
    EXPECT_EQ(animation->duration(), 180);
    const auto freeze = [&] {
        if (animation->state() == QAbstractAnimation::Running)
            animation->pause();
    };
    // Time into the animation and the eased progress of the curve through (0.42, 0), (0.58, 1).
    const struct {
        int ms;
        double progress;
    } frames[] = {{0, 0}, {45, 0.129}, {90, 0.5}, {135, 0.871}, {180, 1}};
    const auto checkFrames = [&](bool expanding) {
        for (const auto& f : frames) {
            animation->setCurrentTime(f.ms);
            const double p = expanding ? f.progress : 1 - f.progress;
            EXPECT_NEAR(snap->expansionProgress(), p, 0.02) << f.ms << (expanding ? " out" : " in");
            EXPECT_NEAR(snap->stripOpacity(), p, 0.02);
            EXPECT_NEAR(snap->stripScale(), 0.94 + 0.06 * p, 0.002);
            EXPECT_NEAR(snap->triggerOpacity(), 1 - p, 0.02);
            EXPECT_NEAR(snap->triggerScale(), 1 - 0.06 * p, 0.002);
        }
    };

    ASSERT_TRUE(hoverUntil(snap->trigger(), [&] { return snap->isExpanded(); }));
    freeze();
    checkFrames(true);
    const QImage out = snap->grab().toImage();
    animation->setCurrentTime(90);
    // Half way both are there, the strip already taking the pointer.
    EXPECT_TRUE(snap->strip()->isVisible() && snap->trigger()->isVisible());
    EXPECT_FALSE(snap->strip()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(snap->trigger()->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage halfway = snap->grab().toImage();
    writeScreenshot(snap, QStringLiteral("floating-panel-snap-strip-halfway-light"));
    animation->setCurrentTime(0);
    const QImage in = snap->grab().toImage();
    EXPECT_NE(halfway, out);
    EXPECT_NE(halfway, in);
    animation->setCurrentTime(180);
    EXPECT_FALSE(snap->trigger()->isVisible());

    xtest.moveTo({10, 1000});
    ASSERT_TRUE(waitUntil([&] { return !snap->isExpanded(); }));
    freeze();
    checkFrames(false);
    EXPECT_FALSE(snap->strip()->isVisible());
    EXPECT_TRUE(snap->trigger()->isVisible());
}
