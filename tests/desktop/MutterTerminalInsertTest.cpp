// Insert into a VTE terminal running natively on GNOME's compositor (mutter, headless, with
// Xwayland), as the application on Xwayland does it: the hot key over the terminal, a panel of
// this process takes the focus and gives it back, and the paste keys go to the native window
// through mutter's RemoteDesktop, which the desktop portal drives on GNOME. mutter names the
// native window in front to no ordinary client; the desktop's choice of who tells it decides
// which keys the terminal gets. Run by mutter_session_test.sh inside the compositor's session.
#include "MutterRemoteKeyboard.h"
#include "TestSupport.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "platform/KeystrokeInjector.h"
#include "platform/desktops/NativeWindowSources.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/x11/X11ActiveWindowSource.h"
#include "platform/x11/X11KeystrokeInjector.h"
#include "platform/x11/X11Pasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using TestSupport::waitUntil;

namespace {

// evdev codes
constexpr quint32 kCtrl = 29, kShift = 42, kV = 47, kInsert = 110, kA = 30;

// Keys into the native window in front through mutter's RemoteDesktop, remembering the chords.
class MutterKeystrokeInjector : public KeystrokeInjector {
public:
    explicit MutterKeystrokeInjector(RemoteKeyboard& keyboard) : m_keyboard(keyboard) {}
    bool postPasteKeys(const PasteKeys& keys) override {
        chords.append(keys.chord);
        switch (keys.chord) {
            case PasteKeys::Chord::controlV:
                return m_keyboard.press({kCtrl, kV});
            case PasteKeys::Chord::controlShiftV:
                return m_keyboard.press({kCtrl, kShift, kV});
            case PasteKeys::Chord::shiftInsert:
                return m_keyboard.press({kShift, kInsert});
        }
        return false;
    }
    QList<PasteKeys::Chord> chords;

private:
    RemoteKeyboard& m_keyboard;
};

const char* chordName(PasteKeys::Chord chord) {
    switch (chord) {
        case PasteKeys::Chord::controlV:
            return "Ctrl+V";
        case PasteKeys::Chord::controlShiftV:
            return "Ctrl+Shift+V";
        case PasteKeys::Chord::shiftInsert:
            return "Shift+Insert";
    }
    return "?";
}

class MutterTerminalInsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "not inside a Wayland session (run by mutter_session_test.sh)";
        ASSERT_TRUE(keyboard.start()) << qPrintable(keyboard.error);
        ASSERT_TRUE(folder.isValid());
        // As the application does from its start: the desktop's word on the window in front is
        // followed before any terminal shows, so that the terminal's activation is told when it
        // comes. Made only at the hot key, the source would miss it, and its question then might be
        // answered once the panel has the focus, naming no window.
        nativeWindows =
            NativeWindowSources::forSession(DesktopKeyBindings::currentDesktop(), QDBusConnection::sessionBus());
        ASSERT_TRUE(nativeWindows) << "no one tells the native window in front in this session";
        FrontmostApplicationTracker::Options options{QCoreApplication::applicationPid(),
                                                     QCoreApplication::applicationName()};
        options.nativeKeystrokes = &nativeKeystrokes;
        options.nativeWindows = nativeWindows.get();
        tracker = std::make_unique<FrontmostApplicationTracker>(windows, keystrokes, monitor, options);
        tracker->installFrontmostApplicationTracking();
        QObject::connect(tracker.get(), &FrontmostApplicationTracker::focusReturnRequested, &panel, &QWidget::hide);
        panel.setWindowTitle(QStringLiteral("panel"));
        panel.setGeometry(100, 100, 300, 120);
        // A first answer comes once the source is on the accessibility bus and follows it.
        auto answered = std::make_shared<bool>(false);
        nativeWindows->queryActiveWindow([answered](const std::optional<NativeWindow>&) { *answered = true; });
        ASSERT_TRUE(waitUntil([&] { return *answered; }, 20000)) << "the native window source never answered";
    }
    void TearDown() override { stopTerminal(); }
    void stopTerminal() {
        if (terminal.state() != QProcess::NotRunning) {
            terminal.kill();
            terminal.waitForFinished(5000);
        }
    }

    QByteArray typed() const {
        QFile file(typedPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A terminal on the compositor's own protocol, whose "shell" writes every byte it is given
    // to a file, as typed (no line editing). `runs` gives the terminal's arguments for the shell.
    void startNativeTerminal(const QString& program, const std::function<QStringList(const QString&)>& runs,
                             const QString& name) {
        typedPath = folder.filePath(name + QStringLiteral("-typed"));
        const QString shell = folder.filePath(name + QStringLiteral("-shell"));
        QFile script(shell);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nstty -icanon min 1\nexec cat > '%1'\n").arg(typedPath).toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.remove(QStringLiteral("DISPLAY"));
        terminal.setProcessEnvironment(environment);
        // A program the session bus starts (GNOME Terminal's server) gets the session's display
        // from the bus, as GNOME's session hands it over.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusMessage update = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        update.setArguments({QVariant::fromValue(QMap<QString, QString>{
            {QStringLiteral("WAYLAND_DISPLAY"), environment.value(QStringLiteral("WAYLAND_DISPLAY"))},
            {QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland")}})});
        const QDBusMessage updated = QDBusConnection::sessionBus().call(update);
        ASSERT_EQ(updated.type(), QDBusMessage::ReplyMessage) << qPrintable(updated.errorMessage());
        terminal.setProcessChannelMode(QProcess::ForwardedChannels);
        terminal.start(program, runs(shell));
        ASSERT_TRUE(terminal.waitForStarted(10000)) << qPrintable(program);
        // In front with the keys once a typed letter reaches its shell (the first keys of a new
        // keyboard can be lost).
        const bool reached = waitUntil(
            [&] {
                keyboard.press({kA});
                return waitUntil([&] { return typed().contains('a'); }, 1000);
            },
            60000);
        ASSERT_TRUE(reached) << "the terminal never got the keys";
        const std::optional<ActiveWindow> x11Front = windows.activeWindow();
        ASSERT_FALSE(x11Front) << "an X11 window is in front, not the native terminal: window " << x11Front->windowId
                               << " of process " << x11Front->processId << " ("
                               << x11Front->applicationClass.value_or(QString()).toStdString() << ")";
    }

    // The hot key over the native window in front (the window remembered, then a panel of this
    // process takes the focus), then Insert of `reply`; `result` is Insert's outcome.
    void hotKeyThenInsert(const QString& reply, std::optional<Expected<void, WriteBackError>>& result) {
        const auto panelInFront = [&] {
            const std::optional<ActiveWindow> front = windows.activeWindow();
            return front && front->windowId == panel.winId();
        };
        tracker->rememberActiveWindow();
        const std::optional<qint64> target = tracker->backfillTargetProcessIdentifier();
        ASSERT_EQ(target, FrontmostApplicationTracker::nativeWindowTarget);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!panelInFront())
                    windows.activateWindow(panel.winId());
                return waitUntil(panelInFront, 500);
            },
            20000))
            << "the panel never came to front";
        tracker->pasteIntoApplication(*target, reply,
                                      [&](const Expected<void, WriteBackError>& outcome) { result = outcome; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20000)) << "Insert never ended";
    }

    RemoteKeyboard keyboard;
    QTemporaryDir folder;
    QString typedPath;
    QProcess terminal;
    X11ActiveWindowSource windows;
    X11Pasteboard pasteboard;
    FakeGlobalInputMonitor input;
    X11KeystrokeInjector keystrokes;
    ClipboardSelectionMonitor monitor{pasteboard, input, windows};
    MutterKeystrokeInjector nativeKeystrokes{keyboard};
    QWidget panel;
    std::unique_ptr<NativeWindowSource> nativeWindows;
    std::unique_ptr<FrontmostApplicationTracker> tracker;
};

// The hot key over a VTE terminal on Wayland, then Insert: the terminal gets the reply by its own
// paste keys, Ctrl+Shift+V (Ctrl+V would reach its program as a control character).
TEST_F(MutterTerminalInsertTest, AVteTerminalOnWaylandGetsTheReplyByItsOwnPasteKeys) {
    const struct {
        const char* name;
        const char* program;
        QStringList runs;  // the arguments before the shell to run
    } cases[] = {
        {"sakura", "sakura", {QStringLiteral("-x")}},
        // Its windows belong to its server, which the session bus starts.
        {"gnome-terminal", "gnome-terminal", {QStringLiteral("--")}},
        {"lxterminal", "lxterminal", {QStringLiteral("--no-remote"), QStringLiteral("-e")}},
    };
    const auto latestTold = [&]() -> std::optional<NativeWindow> {
        const std::vector<NativeWindow> recent = nativeWindows->recentlyActive();
        return recent.empty() ? std::nullopt : std::optional(recent.back());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NativeWindow> before = latestTold();
        ASSERT_NO_FATAL_FAILURE(startNativeTerminal(
            QString::fromLatin1(c.program), [&](const QString& shell) { return c.runs + QStringList{shell}; },
            QString::fromLatin1(c.name)));
        // The user presses the key once the terminal shows it has the keyboard, which its toolkit
        // tells the accessibility bus.
        const bool told = waitUntil(
            [&] {
                const std::optional<NativeWindow> latest = latestTold();
                return latest && latest->processId != QCoreApplication::applicationPid() &&
                       (!before || latest->id != before->id);
            },
            20000);
        ASSERT_TRUE(told) << "the accessibility bus never told the terminal active";
        nativeKeystrokes.chords.clear();
        const QString reply = QStringLiteral("echo reply-from-the-panel-to-") + QString::fromLatin1(c.name);
        const qsizetype readBefore = typed().size();
        const auto read = [&] { return typed().mid(readBefore); };
        std::optional<Expected<void, WriteBackError>> result;
        ASSERT_NO_FATAL_FAILURE(hotKeyThenInsert(reply, result));
        ASSERT_TRUE(result->hasValue()) << qPrintable(result->error().message);
        ASSERT_EQ(nativeKeystrokes.chords.size(), 1);
        // Exactly the reply: no control character before it, nothing after it.
        const bool pasted = waitUntil([&] { return read() == reply.toUtf8(); }, 20000);
        EXPECT_TRUE(pasted) << "sent " << chordName(nativeKeystrokes.chords.constFirst())
                            << "; the terminal's program read: " << read().toHex(' ').constData();
        EXPECT_EQ(nativeKeystrokes.chords.constFirst(), PasteKeys::Chord::controlShiftV)
            << "sent " << chordName(nativeKeystrokes.chords.constFirst());
        EXPECT_FALSE(waitUntil([&] { return read() != reply.toUtf8(); }, 1000))
            << "the terminal's program read: " << read().toHex(' ').constData();
        stopTerminal();
    }
}

// A terminal that speaks no accessibility bus (weston-terminal; Konsole, whose toolkit speaks it
// only with a screen reader on): the desktop does not name it, so its paste keys are not known and
// none are typed (Ctrl+V would reach its program as the byte 0x16). The reply waits on the
// clipboard, and the user is told both paste keys.
TEST_F(MutterTerminalInsertTest, ANativeTerminalTheDesktopDoesNotNameGetsNoKeys) {
    const struct {
        const char* name;
        const char* program;
        std::function<QStringList(const QString&)> runs;
    } cases[] = {
        {"weston-terminal", "weston-terminal",
         [](const QString& shell) { return QStringList{QStringLiteral("--shell=") + shell}; }},
        {"konsole", "konsole",
         [](const QString& shell) {
             return QStringList{QStringLiteral("--separate"), QStringLiteral("-e"), shell};
         }},
        {"foot", "foot", [](const QString& shell) { return QStringList{shell}; }},
        // Neither speaks the accessibility bus here: Alacritty has no support for it, and
        // QTerminal's toolkit speaks it only with a screen reader on.
        {"alacritty", "alacritty",
         [](const QString& shell) {
             return QStringList{QStringLiteral("-e"), shell};
         }},
        {"qterminal", "qterminal",
         [](const QString& shell) {
             return QStringList{QStringLiteral("-e"), shell};
         }},
        // The tests' own terminal, of a class no list holds; its toolkit too speaks the bus only
        // with a screen reader on.
        {"unnamed", "pty_terminal",
         [](const QString& shell) {
             return QStringList{QStringLiteral("-e"), shell};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = QString::fromLatin1(c.program) == QLatin1StringView("pty_terminal")
                                    ? TestSupport::helperPath(QString::fromLatin1(c.program))
                                    : QString::fromLatin1(c.program);
        ASSERT_NO_FATAL_FAILURE(startNativeTerminal(program, c.runs, QString::fromLatin1(c.name)));
        nativeKeystrokes.chords.clear();
        const QByteArray before = typed();
        const QString reply = QStringLiteral("echo reply-from-the-panel-to-") + QString::fromLatin1(c.name);
        std::optional<Expected<void, WriteBackError>> result;
        ASSERT_NO_FATAL_FAILURE(hotKeyThenInsert(reply, result));
        EXPECT_FALSE(result->hasValue());
        if (!result->hasValue()) {
            EXPECT_TRUE(result->error().readyToPaste);
        }
        EXPECT_TRUE(nativeKeystrokes.chords.isEmpty()) << "sent " << chordName(nativeKeystrokes.chords.constFirst());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), reply);
        // Nothing reaches the terminal's program (a paste on its way would be there by now).
        EXPECT_FALSE(waitUntil([&] { return typed() != before; }, 1000))
            << "the terminal's program read: " << typed().mid(before.size()).toHex(' ').constData();
        stopTerminal();
    }
}

}  // namespace
