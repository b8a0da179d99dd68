#include "platform/PasteKeys.h"

#include <gtest/gtest.h>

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

}  // namespace
