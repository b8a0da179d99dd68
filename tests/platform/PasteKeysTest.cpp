#include "platform/PasteKeys.h"

#include <QProcess>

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

// A terminal is told by what it is: a window whose process holds a pseudo-terminal's master
// side gets a terminal's paste keys whatever its class is named, and one that cannot be told gets
// none at all.
TEST(PasteKeysTest, AWindowIsATerminalWhenItsProcessHoldsAPseudoTerminal) {
    const PasteKeys controlV{PasteKeys::Chord::controlV, false};
    const PasteKeys controlShiftV{PasteKeys::Chord::controlShiftV, false};

    QProcess plain;  // a program with pipes and no terminal
    plain.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(plain.waitForStarted(10000));
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(plain.processId()), false);
    EXPECT_EQ(
        PasteKeys::forWindow(QStringLiteral("Some-editor"), PasteKeys::holdsPseudoTerminalMaster(plain.processId())),
        controlV);
    // A listed terminal keeps its own keys, whatever its process shows.
    EXPECT_EQ(PasteKeys::forWindow(QStringLiteral("XTerm"), false), (PasteKeys{PasteKeys::Chord::shiftInsert, true}));
    const qint64 gone = plain.processId();
    plain.kill();
    plain.waitForFinished(10000);

    // This process, once it holds a master, is an unlisted terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(getpid()), true);
    EXPECT_EQ(PasteKeys::forWindow(QStringLiteral("Some-new-terminal"), PasteKeys::holdsPseudoTerminalMaster(getpid())),
              controlShiftV);
    close(master);
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(getpid()), false);

    // No process, or one whose files cannot be read (here: gone): nothing can be told.
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(0), std::nullopt);
    EXPECT_EQ(PasteKeys::holdsPseudoTerminalMaster(gone), std::nullopt);
    EXPECT_EQ(PasteKeys::forWindow(QStringLiteral("Some-editor"), std::nullopt), std::nullopt);
    EXPECT_EQ(PasteKeys::forWindow(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(PasteKeys::forWindow(QStringLiteral("konsole"), std::nullopt), controlShiftV);
    EXPECT_EQ(PasteKeys::forWindow(std::nullopt, true), controlShiftV);
}

}  // namespace
