#include "platform/PasteKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace {

// Each chord's keys as they are pressed, the modifiers before the key: every injector types
// them in this order and lets go in the reverse one.
TEST(PasteKeysTest, EachChordNamesItsModifiersBeforeItsKey) {
    using Chord = PasteKeys::Chord;
    using Key = PasteKeys::Key;
    const struct {
        Chord chord;
        std::vector<Key> keys;
    } cases[] = {
        {Chord::controlV, {Key::control, Key::v}},
        {Chord::controlShiftV, {Key::control, Key::shift, Key::v}},
        {Chord::shiftInsert, {Key::shift, Key::insert}},
    };
    for (const auto& c : cases) {
        const auto keys = PasteKeys::keysOf(c.chord);
        EXPECT_EQ(std::vector<Key>(keys.begin(), keys.end()), c.keys) << int(c.chord);
    }
}

// A window's paste keys are known by its class, where it is a terminal that pastes on its own
// keys, and otherwise by its process: one that holds no pseudo-terminal is no terminal and takes
// Control+V. A pseudo-terminal says a window may be a terminal (or an editor with a terminal pane),
// not which keys paste there, and a process that cannot be told may be either: such a window gets
// none at all.
TEST(PasteKeysTest, AWindowsKeysAreKnownByItsClassOrItsProcessHoldingNoPseudoTerminal) {
    using Chord = PasteKeys::Chord;
    const PasteKeys controlV{Chord::controlV, false};
    const PasteKeys controlShiftV{Chord::controlShiftV, false};
    const PasteKeys primaryByShiftInsert{Chord::shiftInsert, true};

    QProcess plain;  // a program with pipes and no terminal
    plain.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(plain.waitForStarted(10000));
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(plain.processId()), false);
    EXPECT_EQ(
        PasteKeys::forWindow(QStringLiteral("Some-editor"), PasteKeys::holdsPseudoTerminalMaster(plain.processId())),
        controlV);
    const qint64 gone = plain.processId();
    plain.kill();
    plain.waitForFinished(10000);

    // This process, once it holds a master, may be a terminal of a class no list names.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(getpid()), true);
    EXPECT_EQ(PasteKeys::forWindow(QStringLiteral("Some-new-terminal"), PasteKeys::holdsPseudoTerminalMaster(getpid())),
              std::nullopt);
    close(master);
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(getpid()), false);

    // No process, or one whose files cannot be read (here: gone): nothing can be told.
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(0), std::nullopt);
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(gone), std::nullopt);

    const struct {
        const char* applicationClass;
        std::optional<bool> holdsPseudoTerminal;
        std::optional<PasteKeys> keys;
    } cases[] = {
        {"Some-editor", false, controlV},
        {"Some-editor", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
        {nullptr, true, std::nullopt},
        // An editor with a terminal pane binds Control+Shift+V to something else (Geany: the
        // document's properties), and its pane reads Control+V as 0x16.
        {"Geany", true, std::nullopt},
        {"kate", true, std::nullopt},
        // A listed terminal keeps its own keys, whatever its process shows.
        {"XTerm", false, primaryByShiftInsert},
        {"URxvt", true, primaryByShiftInsert},
        {"konsole", std::nullopt, controlShiftV},
        {"st-256color", true, controlShiftV},
        {"kitty", true, controlShiftV},
        {"Alacritty", true, controlShiftV},
        {"foot", std::nullopt, controlShiftV},
        {"Lxterminal", true, controlShiftV},
        {"qterminal", true, controlShiftV},
    };
    for (const auto& c : cases) {
        const std::optional<QString> applicationClass =
            c.applicationClass ? std::optional(QString::fromLatin1(c.applicationClass)) : std::nullopt;
        EXPECT_EQ(PasteKeys::forWindow(applicationClass, c.holdsPseudoTerminal), c.keys)
            << (c.applicationClass ? c.applicationClass : "no class") << ", pseudo-terminal "
            << (c.holdsPseudoTerminal ? (*c.holdsPseudoTerminal ? "held" : "not held") : "not known");
    }
}

// A window takes Control+V with the first layout's V, where the layout in force has none, when its
// process runs GTK or Qt, as the libraries it has mapped tell; a terminal's keys only where its paste
// is its toolkit's shortcut.
TEST(PasteKeysTest, TheFirstLayoutsVGoesToAToolkitThatTakesShortcutsFromIt) {
    QTemporaryDir root;
    const auto process = [&](int id, const QByteArray& libraries) {
        QDir(root.path()).mkpath(QString::number(id));
        QFile maps(root.filePath(QStringLiteral("%1/maps").arg(id)));
        EXPECT_TRUE(maps.open(QIODevice::WriteOnly));
        maps.write(libraries);
    };
    const QByteArray libc = "7f0000000000-7f0000001000 r-xp 00000000 fe:01 123 /usr/lib/x86_64-linux-gnu/libc.so.6\n";
    process(
        11,
        libc + "7f0000002000-7f0000003000 r-xp 00000000 fe:01 124 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32\n");
    process(12,
            libc + "7f0000002000-7f0000003000 r-xp 00000000 fe:01 125 /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2\n");
    process(
        13,
        libc + "7f0000002000-7f0000003000 r-xp 00000000 fe:01 126 /usr/lib/x86_64-linux-gnu/libgtk-4.so.1.1000.0\n");
    process(14,
            libc + "7f0000002000-7f0000003000 r-xp 00000000 fe:01 127 /usr/lib/x86_64-linux-gnu/libQt5Gui.so.5.15.8\n");
    process(15,
            libc + "7f0000002000-7f0000003000 r-xp 00000000 fe:01 128 /usr/lib/x86_64-linux-gnu/libxkbcommon.so.0\n");
    for (const int toolkit : {11, 12, 13, 14})
        EXPECT_TRUE(PasteKeys::runsToolkitTakingFirstLayoutsV(toolkit, root.path())) << toolkit;
    for (const int other : {15, 16, 0})
        EXPECT_FALSE(PasteKeys::runsToolkitTakingFirstLayoutsV(other, root.path())) << other;
    // A process's own map as the kernel tells it, which gives no size: this test runs on Qt's GUI library.
    EXPECT_TRUE(PasteKeys::runsToolkitTakingFirstLayoutsV(QCoreApplication::applicationPid()))
        << "the Qt GUI library this test has mapped was not seen in /proc";

    EXPECT_EQ(PasteKeys::forWindow(QStringLiteral("Some-editor"), false, true),
              (PasteKeys{PasteKeys::Chord::controlV, false, true}));
    // A terminal whose paste is a shortcut of its toolkit's (VTE's GTK, Konsole's and QTerminal's
    // Qt) takes it, where the toolkit is seen in its process; one that reads the key as the layout
    // in force types it (0x16 or a Cyrillic letter to its program) never does.
    for (const char* toolkitTerminal : {"gnome-terminal-server", "konsole", "org.kde.konsole", "qterminal"}) {
        const QString applicationClass = QString::fromLatin1(toolkitTerminal);
        EXPECT_EQ(PasteKeys::forWindow(applicationClass, true, true),
                  (PasteKeys{PasteKeys::Chord::controlShiftV, false, true}))
            << toolkitTerminal;
        EXPECT_EQ(PasteKeys::forWindow(applicationClass, true, false),
                  (PasteKeys{PasteKeys::Chord::controlShiftV, false, false}))
            << toolkitTerminal;
    }
    for (const char* ownToolkitTerminal : {"Alacritty", "foot", "org.freedesktop.weston.wayland-terminal", "kitty"}) {
        EXPECT_EQ(PasteKeys::forWindow(QString::fromLatin1(ownToolkitTerminal), true, true),
                  (PasteKeys{PasteKeys::Chord::controlShiftV, false, false}))
            << ownToolkitTerminal;
    }
}

}  // namespace
