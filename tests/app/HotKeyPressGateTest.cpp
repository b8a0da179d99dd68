#include "app/HotKeyPressGate.h"

#include "ConversationFixture.h"
#include "desktop/HotKeyManager.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using ConversationTest::waitUntil;

namespace {

using namespace std::chrono_literals;

// What the gate did: each act as "up" (the key was up) or "down" (it may still have been down).
struct GateRun {
    explicit GateRun(bool releasesTold, HotKeyPressGate::Timing timing = {200ms, 250ms}) : gate(makeGate(timing)) {
        service.releasesTold = releasesTold;
        service.startListening();
    }
    void press() {
        service.press(HotKeyManager::hotKeyID);
        gate->pressed();
    }
    void release() { service.release(HotKeyManager::hotKeyID); }
    // The turns after: what was acted on by then.
    QStringList acts() {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        return m_acts;
    }

    std::unique_ptr<HotKeyPressGate> makeGate(HotKeyPressGate::Timing timing) {
        return std::make_unique<HotKeyPressGate>(
            service,
            [this](std::optional<HotKeyPressGate::TimePoint>, bool keyDown) {
                m_acts.append(QString::fromLatin1(keyDown ? "down" : "up"));
            },
            timing);
    }

    FakeGlobalHotKeyService service;
    QStringList m_acts;
    std::unique_ptr<HotKeyPressGate> gate;
};
// Waits out `gap` from now.
void waitOut(std::chrono::milliseconds gap) {
    QElapsedTimer since;
    since.start();
    waitUntil([&] { return since.elapsed() > gap.count(); });
}

}  // namespace

// Where the desktop tells releases, a press is acted on once, at its release, however often the
// held key repeats before; a key held past the wait is acted on then, with the key down, and its
// repeats and late release add nothing; the next press waits for its release again.
TEST(HotKeyPressGateTest, APressIsActedOnOnceAtItsReleaseWhereTheDesktopTellsIt) {
    // The held key's repeats well within the gap, however late the test runs on a loaded machine.
    GateRun run(true, {100ms, 2000ms});
    run.press();
    EXPECT_EQ(run.acts(), QStringList()) << "acted on before the release";
    run.press();
    run.press();
    run.release();
    EXPECT_EQ(run.acts(), QStringList{"up"});

    run.press();
    ASSERT_TRUE(waitUntil([&] { return run.acts().size() == 2; })) << "a key held past the wait was never acted on";
    EXPECT_EQ(run.acts(), (QStringList{"up", "down"}));
    run.press();
    run.press();
    run.release();
    EXPECT_EQ(run.acts(), (QStringList{"up", "down"})) << "the held key's repeats or release acted again";

    run.press();
    EXPECT_EQ(run.acts(), (QStringList{"up", "down"}));
    run.release();
    EXPECT_EQ(run.acts(), (QStringList{"up", "down", "up"}));
}

// Where the desktop tells no release, or a desktop that says it does has let a wait run out
// without ever telling one, a press is acted on at once; a release told later has the presses
// wait for theirs again.
TEST(HotKeyPressGateTest, WithoutReleasesAPressIsActedOnAtOnce) {
    GateRun untold(false);
    untold.press();
    EXPECT_EQ(untold.acts(), QStringList{"down"});

    GateRun silent(true, {100ms, 150ms});
    silent.press();
    ASSERT_TRUE(waitUntil([&] { return silent.acts().size() == 1; }));
    // The key no longer repeating: the next press is acted on at once.
    waitOut(200ms);
    silent.press();
    EXPECT_EQ(silent.acts(), (QStringList{"down", "down"}));
    // A release told: the presses wait for theirs again.
    silent.release();
    silent.press();
    EXPECT_EQ(silent.acts(), (QStringList{"down", "down"}));
    silent.release();
    EXPECT_EQ(silent.acts(), (QStringList{"down", "down", "up"}));
}

// The desktop's command runs at each repeat of a held key and tells no release. Each case: the
// presses it hands on, in ms from the first as made (in the order they come), and how many acts
// they are. A held key is one act however its repeats come, and a person's presses are one act
// each.
TEST(HotKeyPressGateTest, PressesTheDesktopsCommandHandsOnAreActedOnOnceEach) {
    struct Case {
        const char* what;
        std::vector<int> madeAtMs;
        qsizetype acts;
    };
    const Case cases[] = {
        {"a key held 0.6 s: a press, then repeats from the keyboard's delay at its rate", {0, 500, 533, 566, 600}, 1},
        {"a key held with its repeats handed on out of order", {0, 533, 500, 600, 566}, 1},
        {"a held key's presses handed on in a bunch on a loaded machine", {0, 40, 20, 70, 110}, 1},
        {"a held key's repeats handed on spread by a loaded machine", {0, 630, 700, 1210, 1650, 1750, 2300}, 1},
        {"the panel hidden right after it came", {0, 200}, 2},
        {"shown, hidden soon after, and shown again once it went", {0, 300, 1200}, 3},
        {"a press, then another long after", {0, 1500}, 2},
        {"a held key's repeats handed on with a stall of the desktop among them", {0, 500, 533, 2500, 2533}, 1},
        {"a held key's repeats, then a press of its own", {0, 40, 20, 70, 110, 3500}, 2},
    };
    std::vector<std::unique_ptr<GateRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<GateRun>(false));
        const auto first = std::chrono::steady_clock::now();
        for (const int ms : c.madeAtMs)
            runs.back()->gate->pressedByCommand(first + std::chrono::milliseconds(ms));
    }
    // Past the wait of a press held back.
    waitOut(1000ms);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(runs[i]->acts().size(), cases[i].acts) << cases[i].what;
}

// A held key's stream is over once the user types: a press right after is the user's.
TEST(HotKeyPressGateTest, APressAfterTypingFollowingAHeldKeysRepeatsIsActedOn) {
    GateRun run(false);
    const auto first = std::chrono::steady_clock::now();
    for (const int ms : {0, 500, 533, 566})
        run.gate->pressedByCommand(first + std::chrono::milliseconds(ms));
    run.gate->pressedByCommand(first + 1500ms);
    waitOut(1000ms);
    EXPECT_EQ(run.acts().size(), 1) << "a repeat handed on late was acted on";
    run.gate->userTyped();
    run.gate->pressedByCommand(first + 2500ms);
    EXPECT_EQ(run.acts().size(), 2) << "the press after typing was not acted on at once";
}

// A press after a quiet is acted on at once; one soon after another waits a moment for a third
// that would make them a held key's repeats, and is acted on when none comes.
TEST(HotKeyPressGateTest, APressOfTheDesktopsCommandIsActedOnAtOnceAfterAQuiet) {
    GateRun run(false);
    run.gate->pressedByCommand(std::nullopt);
    EXPECT_EQ(run.acts(), QStringList{"down"});
    waitOut(150ms);
    run.gate->pressedByCommand(std::nullopt);
    EXPECT_EQ(run.acts(), QStringList{"down"});
    ASSERT_TRUE(waitUntil([&] { return run.acts().size() == 2; })) << "the quick second press was dropped";
}
