#include "platform/wayland/WaylandKeymap.h"

#include <gtest/gtest.h>

namespace {

// A keymap as a compositor hands it, cut down to the keys that matter here: the key names' codes
// (and aliases, second names of keys), then each key's symbols, by group.
QByteArray keymap(const char* symbols) {
    return QByteArray(R"keymap(xkb_keymap {
xkb_keycodes "evdev+aliases(qwerty)" {
    minimum = 8;
    maximum = 255;
    <LCTL> = 37;
    <LFSH> = 50;
    <AB04> = 55;
    <AB09> = 60;
    <INS> = 118;
    alias <LatV> = <AB04>;
    indicator 1 = "Caps Lock";
};
xkb_types "complete" {
    type "ALPHABETIC" { modifiers= Shift+Lock; map[Shift]= Level2; };
};
xkb_compat "complete" {
    interpret Control_L+AnyOf(all) { action= SetMods(modifiers=Control,clearLocks); };
};
xkb_symbols "pc+us+inet(evdev)" {
    name[Group1]="English (US)";
    key <LCTL> { [ Control_L ] };
    key <LFSH> { [ Shift_L ] };
    key <INS> { [ Insert ] };
)keymap") + symbols +
           "\n};\n};\n";
}

// The key code of each paste key, on the layouts Insert meets: V where the layout has it, in its
// first group that does, and none on a layout without a Latin V.
TEST(WaylandKeymapTest, TheCodeOfEachPasteKeyIsWhereTheLayoutHasIt) {
    const struct {
        const char* layout;
        const char* symbols;
        std::optional<uint> v;
    } cases[] = {
        {"us",
         R"(key <AB04> { type= "ALPHABETIC", symbols[Group1]= [ v, V ] };
            key <AB09> { [ period, greater ] };)",
         47},
        {"de, with actions beside the symbols",
         R"(key <AB04> { type= "FOUR_LEVEL_SEMIALPHABETIC", symbols[Group1]= [ v, V, doublelowquotemark, singlelowquotemark ],
              actions[Group1]= [ NoAction(), NoAction(), NoAction(), NoAction() ] };)",
         47},
        {"us dvorak",
         R"(key <AB04> { type= "ALPHABETIC", symbols[Group1]= [ k, K ] };
            key <AB09> {
                type= "ALPHABETIC",
                symbols[Group1]= [ v, V ]
            };)",
         52},
        {"dvorak then us",
         R"(key <AB04> { symbols[Group1]= [ k, K ], symbols[Group2]= [ v, V ] };
            key <AB09> { symbols[Group1]= [ v, V ], symbols[Group2]= [ period, greater ] };)",
         52},
        {"ru then us", R"(key <AB04> { symbols[Group1]= [ Cyrillic_em, Cyrillic_EM ], symbols[Group2]= [ v, V ] };)",
         47},
        {"ru", R"(key <AB04> { [ Cyrillic_em, Cyrillic_EM ] };
                  key <AB09> { [ Cyrillic_yu, Cyrillic_YU ] };)",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const QByteArray text = keymap(c.symbols);
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::v), c.v);
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::control), std::optional<uint>(29));
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::shift), std::optional<uint>(42));
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::insert), std::optional<uint>(110));
    }
}

// No keymap, or text that is none, names no key.
TEST(WaylandKeymapTest, TextThatIsNoKeymapNamesNoKey) {
    for (const QByteArray& text : {QByteArray(), QByteArray("xkb_keymap {"), QByteArray("key <AB04> { [ v ] };")})
        EXPECT_FALSE(WaylandKeymap::inputEventCode(text, PasteKeys::Key::v)) << text.constData();
}

// No compositor on the socket: nothing is read, at once.
TEST(WaylandKeymapTest, NoCompositorGivesNoKeymap) {
    EXPECT_FALSE(WaylandKeymap::read(QStringLiteral("/nonexistent/wayland-socket")));
}

}  // namespace
