#include "DataControlCompositor.h"
#include "TestSupport.h"
#include "platform/wayland/WaylandKeyboardState.h"
#include "platform/wayland/WaylandKeymap.h"

#include <QFile>

#include <gtest/gtest.h>

#include <wayland-client.h>

#include <poll.h>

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

// The key code of each paste key, on the layouts Insert meets, with the first in force: V where the
// layout has it, and none on a layout without a Latin V.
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
        // The layout in force has none, and no window reads V in a later one: none is taken.
        {"ru then us", R"(key <AB04> { symbols[Group1]= [ Cyrillic_em, Cyrillic_EM ], symbols[Group2]= [ v, V ] };)",
         std::nullopt},
        {"ru", R"(key <AB04> { [ Cyrillic_em, Cyrillic_EM ] };
                  key <AB09> { [ Cyrillic_yu, Cyrillic_YU ] };)",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const QByteArray text = keymap(c.symbols);
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::v, 0), c.v);
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::control, 0), std::optional<uint>(29));
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::shift, 0), std::optional<uint>(42));
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::insert, 0), std::optional<uint>(110));
    }
}

// Two Latin layouts, US and Dvorak: the US V's key types K on Dvorak, whose V is the US period's.
const char* const usThenDvorak =
    R"(key <AB04> { symbols[Group1]= [ v, V ], symbols[Group2]= [ k, K ] };
       key <AB09> { symbols[Group1]= [ period, greater ], symbols[Group2]= [ v, V ] };)";

// V in the layout in force, where that layout has it. Where it has none, the compositor cannot be
// made to type V with another layout in force (the portal's keyboard types with the user's): the
// first layout's V goes only to a window that takes a shortcut's letter from there (a GTK or Qt
// editor; GTK on Wayland reads it in no later layout), none to any other (a terminal reads the
// Russian letter). Where the layout in force is not known, a key that types V in every layout.
TEST(WaylandKeymapTest, VIsTheLayoutInForcesOwn) {
    const char* const usThenGerman = R"(key <AB04> { symbols[Group1]= [ v, V ], symbols[Group2]= [ v, V ] };)";
    const char* const dvorakThenRussian =
        R"(key <AB04> { symbols[Group1]= [ k, K ], symbols[Group2]= [ Cyrillic_em, Cyrillic_EM ] };
           key <AB09> { symbols[Group1]= [ v, V ], symbols[Group2]= [ Cyrillic_yu, Cyrillic_YU ] };)";
    const char* const russianThenDvorak =
        R"(key <AB04> { symbols[Group1]= [ Cyrillic_em, Cyrillic_EM ], symbols[Group2]= [ k, K ] };
           key <AB09> { symbols[Group1]= [ Cyrillic_yu, Cyrillic_YU ], symbols[Group2]= [ v, V ] };)";
    const struct {
        const char* layouts;
        const char* symbols;
        std::optional<uint> inForce;
        bool takesFirstLayoutsV;
        std::optional<uint> v;
    } cases[] = {
        {"us,us(dvorak), US in force", usThenDvorak, 0, false, 47},
        {"us,us(dvorak), Dvorak in force", usThenDvorak, 1, false, 52},
        {"us,us(dvorak), Dvorak in force, told as a third group wraps", usThenDvorak, 3, false, 52},
        {"us,us(dvorak), none known", usThenDvorak, std::nullopt, true, std::nullopt},
        {"us,de, none known", usThenGerman, std::nullopt, false, 47},
        {"de,us(dvorak), Dvorak in force",
         R"(key <AB04> { symbols[Group1]= [ v, V, doublelowquotemark ], symbols[Group2]= [ k, K ] };
            key <AB09> { symbols[Group1]= [ period, colon ], symbols[Group2]= [ v, V ] };)",
         1, false, 52},
        {"us(dvorak),ru, Russian in force, an editor", dvorakThenRussian, 1, true, 52},
        {"us(dvorak),ru, Russian in force, a terminal", dvorakThenRussian, 1, false, std::nullopt},
        {"ru,us(dvorak), Russian in force, an editor", russianThenDvorak, 0, true, std::nullopt},
        {"ru,us(dvorak), Dvorak in force", russianThenDvorak, 1, false, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layouts);
        const QByteArray text = keymap(c.symbols);
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::v, c.inForce, c.takesFirstLayoutsV), c.v);
        // The modifiers' keys have one group, which every layout types with.
        EXPECT_EQ(WaylandKeymap::inputEventCode(text, PasteKeys::Key::control, c.inForce), std::optional<uint>(29));
    }
}

// The keyboard as a compositor tells it to a client's connection, dispatched in the test's event
// loop as Qt dispatches its own: the keymap at once, the layout in force once the client has the
// keyboard, and each change of it then. V is the layout in force's.
TEST(WaylandKeyboardStateTest, ThePasteKeyIsVInTheLayoutTheCompositorTellsInForce) {
    DataControlCompositor::Globals globals;
    globals.keymap = keymap(usThenDvorak);
    DataControlCompositor compositor(globals);
    wl_display* display = wl_display_connect(QFile::encodeName(compositor.socketPath()).constData());
    ASSERT_TRUE(display);
    // Reads and dispatches what has come, without waiting: the compositor answers in this thread.
    const auto pump = [display] {
        wl_display_flush(display);
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&readable, 1, 0) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        wl_display_dispatch_pending(display);
    };
    static QStringList logged;
    logged.clear();
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (qstrcmp(context.category, "App") == 0)
            logged.append(message);
        else
            previous(type, context, message);
    });
    {
        WaylandKeyboardState keyboard(display);
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            pump();
            return keyboard.keymap().has_value();
        }));
        EXPECT_EQ(*keyboard.keymap(), globals.keymap);
        // Not told before the client has the keyboard: a key that types V in both layouts, of which
        // there is none, said once.
        EXPECT_EQ(keyboard.layoutInForce(), std::nullopt);
        EXPECT_EQ(keyboard.inputEventCode(PasteKeys::Key::v, true), std::nullopt);
        EXPECT_EQ(keyboard.inputEventCode(PasteKeys::Key::control), std::optional<uint>(29));
        EXPECT_EQ(logged.filter(QStringLiteral("layout in force is not known")).size(), 1)
            << logged.join(u'\n').toStdString();

        for (const auto& [group, v] : {std::pair<uint, uint>{1, 52}, {0, 47}, {1, 52}}) {
            compositor.tellLayoutInForce(group);
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                pump();
                return keyboard.layoutInForce() == group;
            }));
            EXPECT_EQ(keyboard.inputEventCode(PasteKeys::Key::v), std::optional<uint>(v)) << "layout " << group;
            EXPECT_EQ(keyboard.inputEventCode(PasteKeys::Key::control), std::optional<uint>(29));
        }
    }
    qInstallMessageHandler(previous);
    // The keyboard let go with its state.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        pump();
        return compositor.keyboards() == 0;
    }));
    wl_display_disconnect(display);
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
