#include "app/HotKeyPressGate.h"

#include "ConversationFixture.h"
#include "desktop/HotKeyManager.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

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

// The desktop's command hands each press on, when it was made: those within the gap of one another,
// in whatever order they come, are one press (a held key's repeats, handed on in a bunch on a
// loaded machine); one made later is another.
TEST(HotKeyPressGateTest, PressesACommandHandsOnWithinTheGapAreOnePress) {
    GateRun run(false);
    const auto at = std::chrono::steady_clock::now();
    for (const auto offset : {0ms, 40ms, 20ms, 70ms, 110ms})
        run.gate->pressedByCommand(at + offset);
    EXPECT_EQ(run.acts(), QStringList{"down"});
    run.gate->pressedByCommand(at + 110ms + 250ms + 50ms);
    EXPECT_EQ(run.acts(), (QStringList{"down", "down"}));
}
