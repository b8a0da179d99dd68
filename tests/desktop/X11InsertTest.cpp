// Insert on a real display (Xvfb with openbox): the reply is typed only into the window the hot
// key was pressed over, by that window's own paste keys, and a real terminal receives it once.
#include "DesktopTestSupport.h"
#include "X11PeerClientProcess.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/x11/X11ActiveWindowSource.h"
#include "platform/x11/X11KeystrokeInjector.h"
#include "platform/x11/X11Pasteboard.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using DesktopTestSupport::spin;
using DesktopTestSupport::waitUntil;

namespace {

std::optional<ActiveWindow> front(const ActiveWindowSource& windows) {
    return windows.activeWindow();
}

bool isInFront(const ActiveWindowSource& windows, quint64 windowId) {
    const std::optional<ActiveWindow> window = front(windows);
    return window && window->windowId == windowId;
}

// Asks the window manager for the window until it is in front.
bool activate(ActiveWindowSource& windows, quint64 windowId) {
    return waitUntil(
        [&] {
            if (isInFront(windows, windowId))
                return true;
            windows.activateWindow(windowId);
            spin(50);
            return isInFront(windows, windowId);
        },
        10000);
}

// Whether the peer's line edit showed the text within the time (this process serves the
// clipboard meanwhile).
bool peerShows(X11PeerClientProcess& peer, const QString& text, int timeoutMs) {
    QStringList seen;
    return waitUntil(
        [&] {
            seen += peer.takeLines();
            return seen.contains(QStringLiteral("changed ") + text);
        },
        timeoutMs);
}

// A point of the window that no other of the given windows covers.
std::optional<QPoint> uncoveredPoint(const QRect& window, const QList<QRect>& others) {
    const QRect inner = window.adjusted(6, 6, -6, -6);
    for (const QPoint& point :
         {inner.center(), inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
        if (std::none_of(others.begin(), others.end(), [&](const QRect& other) { return other.contains(point); }))
            return point;
    }
    return std::nullopt;
}

class X11InsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xtest.isOpen()) << "needs an X display (run through scripts/test.sh)";
        ASSERT_TRUE(windows.hasWindowManager()) << "needs an EWMH window manager (openbox)";
    }

    // The panel's stand-in: a window of this process that takes the focus as the panel does.
    void showOwnWindow(const QRect& geometry) {
        own.setWindowTitle(QStringLiteral("panel"));
        own.setGeometry(geometry);
        own.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    }

    XTestDriver xtest;
    X11WindowInspector inspector;
    X11ActiveWindowSource windows;
    X11Pasteboard pasteboard;
    FakeGlobalInputMonitor input;
    X11KeystrokeInjector keystrokes;
    ClipboardSelectionMonitor monitor{pasteboard, input, windows};
    FrontmostApplicationTracker tracker{
        windows, keystrokes, monitor, {QCoreApplication::applicationPid(), QStringLiteral("zumvel-desktop-tests")}};
    QWidget own;
};

// The hot key over one window, a click on another while the panel is up, then Insert from the
// panel: nothing is typed into either, and the reply waits on the clipboard. A click back on the
// first window is no such move.
TEST_F(X11InsertTest, AClickOnAnotherWindowSinceTheHotKeyKeepsTheKeysBack) {
    const struct {
        const char* name;
        bool clickOther;
        bool typed;
    } cases[] = {
        {"a click on another window", true, false},
        {"a click back on the same window", false, true},
    };
    tracker.installFrontmostApplicationTracking();
    for (const auto& c : cases) {
        X11PeerClientProcess pressedOver;
        X11PeerClientProcess other;
        ASSERT_TRUE(pressedOver.start()) << c.name;
        ASSERT_TRUE(other.start()) << c.name;
        ASSERT_TRUE(pressedOver.command(QStringLiteral("plain "))) << c.name;
        ASSERT_TRUE(other.command(QStringLiteral("plain "))) << c.name;
        // Placed by the window manager once in front.
        ASSERT_TRUE(activate(windows, other.windowId())) << c.name;
        ASSERT_TRUE(activate(windows, pressedOver.windowId())) << c.name;
        const QRect first = inspector.geometry(pressedOver.windowId());
        const QRect second = inspector.geometry(other.windowId());
        if (!own.isVisible())
            showOwnWindow(QRect(20, std::max(first.bottom(), second.bottom()) + 80, 300, 120));
        const QRect panel = inspector.geometry(own.winId());

        // The hot key over the first window; the panel takes the focus.
        ASSERT_TRUE(activate(windows, pressedOver.windowId())) << c.name;
        tracker.rememberActiveWindow();
        ASSERT_TRUE(activate(windows, own.winId())) << c.name;

        // A real click moves the focus.
        const X11PeerClientProcess& clicked = c.clickOther ? other : pressedOver;
        const std::optional<QPoint> point =
            c.clickOther ? uncoveredPoint(second, {first, panel}) : uncoveredPoint(first, {second, panel});
        ASSERT_TRUE(point) << c.name << ": the windows cover each other";
        xtest.click(*point);
        ASSERT_TRUE(waitUntil([&] {
            const auto last = tracker.lastExternalApplication();
            return last && last->windowId == clicked.windowId();
        })) << c.name
            << ": the click did not move the focus";
        ASSERT_TRUE(activate(windows, own.winId())) << c.name;

        // Insert from the panel.
        const QString reply = QStringLiteral("reply %1").arg(QLatin1String(c.clickOther ? "kept" : "typed"));
        const std::optional<qint64> target = tracker.backfillTargetProcessIdentifier();
        ASSERT_TRUE(target) << c.name;
        std::optional<Expected<void, WriteBackError>> result;
        tracker.pasteIntoApplication(*target, reply, [&](const auto& r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_EQ(result->hasValue(), c.typed) << c.name;
        if (!c.typed) {
            EXPECT_TRUE(result->error().readyToPaste) << c.name;
        }
        EXPECT_EQ(pasteboard.plainText(), reply) << c.name;
        EXPECT_EQ(peerShows(pressedOver, reply, c.typed ? 10000 : 1000), c.typed) << c.name;
        EXPECT_FALSE(peerShows(other, reply, 300)) << c.name;
    }
}

// A real terminal runs `cat` into a file, its input taken byte by byte: what Insert pastes is
// read back from the file. A window whose paste keys are not known gets none: the reply waits on
// the clipboard, and nothing reaches the program or the window.
struct TerminalCase {
    const char* name;
    QString program;
    // The arguments that run the shell command in the terminal (an editor: that open the file).
    std::function<QStringList(const QString& command, const QString& file)> arguments;
    // A program of the tests' own, built beside the test.
    bool built = false;
    // Whether Insert knows its paste keys.
    bool pastes = true;
    // An editor, which holds the file from its start, rather than a terminal whose shell makes it.
    bool editor = false;
};

// As xterm takes a command: the words after -e.
QStringList shellAfterE(const QString& command, const QString&) {
    return QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), command};
}

void PrintTo(const TerminalCase& terminalCase, std::ostream* out) {
    *out << terminalCase.name;
}

class X11TerminalInsertTest : public X11InsertTest, public ::testing::WithParamInterface<TerminalCase> {
protected:
    // What is in front and which windows the terminal has, for a failure's record.
    std::string describeDesktop(const QProcess& terminal, const QString& file) const {
        QStringList text;
        const std::optional<ActiveWindow> window = front(windows);
        text << (window ? QStringLiteral("in front: window %1 of process %2 (%3)")
                              .arg(window->windowId)
                              .arg(window->processId)
                              .arg(window->applicationClass.value_or(QString()))
                        : QStringLiteral("nothing in front"));
        text << QStringLiteral("terminal process %1, %2")
                    .arg(terminal.processId())
                    .arg(QLatin1String(terminal.state() == QProcess::Running ? "running" : "ended"));
        for (const quint64 id : inspector.stacking())
            text << QStringLiteral("managed window %1 \"%2\"").arg(id).arg(inspector.title(id));
        text << QStringLiteral("its shell command %1").arg(QLatin1String(QFile::exists(file) ? "ran" : "did not run"));
        return text.join(QStringLiteral("; ")).toStdString();
    }
};

TEST_P(X11TerminalInsertTest, TheReplyArrivesInTheTerminalOnce) {
    const TerminalCase& terminalCase = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pasted"));
    const QString command = QStringLiteral("stty -icanon min 1; exec cat > '%1'").arg(file);
    if (terminalCase.editor) {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    QProcess terminal;
    terminal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    terminal.setStandardOutputFile(QProcess::nullDevice());
    terminal.setWorkingDirectory(dir.path());
    terminal.start(terminalCase.built ? TestSupport::helperPath(terminalCase.program) : terminalCase.program,
                   terminalCase.arguments(command, file));
    ASSERT_TRUE(terminal.waitForStarted(10000)) << terminalCase.name;
    // A new window takes the focus; the shell has made the file once cat runs.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto window = front(windows);
            return window && window->processId == terminal.processId() && QFile::exists(file);
        },
        30000))
        << terminalCase.name << ": no window of the terminal came to front; " << describeDesktop(terminal, file);
    const ActiveWindow terminalWindow = *front(windows);

    tracker.installFrontmostApplicationTracking();
    tracker.rememberActiveWindow();
    showOwnWindow(QRect(900, 600, 300, 120));
    ASSERT_TRUE(activate(windows, own.winId()));

    const QString reply = QStringLiteral("echo first line\nsecond line");
    const QList<quint64> windowsBefore = inspector.stacking();
    std::optional<Expected<void, WriteBackError>> result;
    tracker.pasteIntoApplication(terminal.processId(), reply, [&](const auto& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << terminalCase.name;
    EXPECT_TRUE(isInFront(windows, terminalWindow.windowId)) << terminalCase.name;

    const auto pasted = [&] {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
    };
    const auto received = [&] {
        return "\"" + pasted().toStdString() + "\" (" + pasted().toUtf8().toHex(' ').toStdString() + ")";
    };
    if (terminalCase.pastes) {
        EXPECT_TRUE(result->hasValue()) << terminalCase.name;
        EXPECT_TRUE(waitUntil([&] { return pasted() == reply; }, 10000))
            << terminalCase.name << ": the terminal received " << received();
        // Once: nothing more follows.
        EXPECT_FALSE(waitUntil([&] { return pasted() != reply; }, 1000))
            << terminalCase.name << ": the terminal received " << received();
    } else {
        // No keys: the reply waits on the clipboard, with the notice saying so.
        EXPECT_FALSE(result->hasValue()) << terminalCase.name << ": Insert sent it keys";
        if (!result->hasValue()) {
            EXPECT_TRUE(result->error().readyToPaste) << terminalCase.name;
        }
        EXPECT_EQ(pasteboard.plainText(), reply) << terminalCase.name;
        EXPECT_FALSE(waitUntil([&] { return !pasted().isEmpty(); }, 1000))
            << terminalCase.name << ": its program read " << received();
        // Nor did a key the window binds to something else open anything.
        QStringList opened;
        for (const quint64 window : inspector.stacking()) {
            if (!windowsBefore.contains(window))
                opened << inspector.title(window);
        }
        EXPECT_TRUE(opened.isEmpty()) << terminalCase.name
                                      << ": windows came up: " << opened.join(QStringLiteral(", ")).toStdString();
    }

    terminal.terminate();
    if (!terminal.waitForFinished(5000))
        terminal.kill();
    terminal.waitForFinished(5000);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, X11TerminalInsertTest,
    ::testing::Values(
        TerminalCase{"xterm", QStringLiteral("xterm"), shellAfterE},
        // rxvt-unicode pastes the primary selection on Shift+Insert, and binds nothing to Control+Shift+V
        // (its program would read 0x16). Its question before a paste with line breaks, which its
        // user answers, is left out.
        TerminalCase{"urxvt", QStringLiteral("urxvt"),
                     [](const QString& command, const QString&) {
                         return QStringList{QStringLiteral("-pe"), QStringLiteral("-confirm-paste"),
                                            QStringLiteral("-e"),  QStringLiteral("sh"),
                                            QStringLiteral("-c"),  command};
                     }},
        TerminalCase{"st", QStringLiteral("st"), shellAfterE},
        // A VTE terminal, as the GNOME Terminal family. Its -x takes the command line whole;
        // sakura 3.8.9 (Debian 13) takes the words after -e as xterm does, and fails on such a line.
        TerminalCase{"sakura", QStringLiteral("sakura"),
                     [](const QString& command, const QString&) {
                         return QStringList{QStringLiteral("-x"), QStringLiteral("sh -c \"%1\"").arg(command)};
                     }},
        TerminalCase{"konsole", QStringLiteral("konsole"),
                     [](const QString& command, const QString&) {
                         return QStringList{QStringLiteral("--nofork"), QStringLiteral("--separate"),
                                            QStringLiteral("-e"),       QStringLiteral("sh"),
                                            QStringLiteral("-c"),       command};
                     }},
        TerminalCase{"lxterminal", QStringLiteral("lxterminal"),
                     [](const QString& command, const QString&) {
                         return QStringList{QStringLiteral("--no-remote"),
                                            QStringLiteral("--command=sh -c \"%1\"").arg(command)};
                     }},
        TerminalCase{"qterminal", QStringLiteral("qterminal"),
                     [](const QString& command, const QString&) {
                         return QStringList{QStringLiteral("-e"), QStringLiteral("sh -c \"%1\"").arg(command)};
                     }},
        TerminalCase{"alacritty", QStringLiteral("alacritty"), shellAfterE},
        // A terminal of the tests' own whose class no list holds: the pseudo-terminal its process holds
        // says it may be a terminal, not which keys paste there (it types 0x16 at Control+V).
        TerminalCase{"unnamed", QStringLiteral("pty_terminal"), shellAfterE, true, false},
        // An editor with a terminal pane holds a pseudo-terminal too, and binds Control+Shift+V to its
        // document's properties. A configuration of its own: no session, no earlier files.
        TerminalCase{"geany", QStringLiteral("geany"),
                     [](const QString&, const QString& file) {
                         return QStringList{QStringLiteral("--new-instance"), QStringLiteral("--no-session"),
                                            QStringLiteral("--config=geany-config"), file};
                     },
                     false, false, true}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

}  // namespace
