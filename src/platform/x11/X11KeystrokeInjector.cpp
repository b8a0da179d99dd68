#include "platform/x11/X11KeystrokeInjector.h"

#include "platform/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

KeySym keySymbol(PasteKeys::Key key) {
    switch (key) {
        case PasteKeys::Key::control:
            return XK_Control_L;
        case PasteKeys::Key::shift:
            return XK_Shift_L;
        case PasteKeys::Key::v:
            return XK_v;
        case PasteKeys::Key::insert:
            return XK_Insert;
    }
    return NoSymbol;
}

// A key of the map with no symbols, which may stand for a symbol the layout lacks while it is
// typed; 0 when every key has some.
KeyCode spareKeycode(Display* display) {
    XkbDescPtr map = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
    if (!map)
        return 0;
    KeyCode spare = 0;
    for (int code = map->max_key_code; code >= map->min_key_code && spare == 0; --code) {
        if (XkbKeyNumGroups(map, code) == 0)
            spare = KeyCode(code);
    }
    XkbFreeKeyboard(map, 0, True);
    return spare;
}

// Where a symbol is on the keyboard: the key, the group that holds it there, and the group in force.
struct KeyPlace {
    KeyCode code = 0;
    int group = 0;
    int inForce = 0;
    int lockedInForce = 0;
};

KeyPlace placeOf(Display* display, KeySym wanted) {
    KeyPlace place;
    if (XkbDescPtr map = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd)) {
        // The layout in force first: with "us,us(dvorak)" and Dvorak typed, the first group's V
        // key is Dvorak's K. Where that layout has no such symbol (Russian), applications read the
        // key in the first group; GTK on Wayland reads it in no other, so a V of a later group
        // types nothing there (GNOME puts the locale's layout after a Russian one alone). So the
        // first group's V is taken, and where neither has one, none is.
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
            place.inForce = state.group;
            place.lockedInForce = state.locked_group;
        }
        // Lower is better: the group in force, then the first; no other is taken. The first key at
        // the best rank is taken.
        const int inForce = place.inForce;
        const auto rankOf = [inForce](int group) {
            return group == inForce ? -1 : group == 0 ? 0 : int(XkbNumKbdGroups);
        };
        int foundRank = XkbNumKbdGroups;
        for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
            const int width = XkbKeyGroupsWidth(map, code);
            for (int group = 0; group < XkbKeyNumGroups(map, code); ++group) {
                if (rankOf(group) >= foundRank)
                    continue;
                for (int level = 0; level < width; ++level) {
                    if (XkbKeySymEntry(map, code, level, group) == wanted) {
                        place.code = KeyCode(code);
                        place.group = group;
                        foundRank = rankOf(group);
                        break;
                    }
                }
            }
        }
        XkbFreeKeyboard(map, 0, True);
    } else {
        place.code = XKeysymToKeycode(display, wanted);
    }
    return place;
}

}  // namespace

unsigned X11KeystrokeInjector::layoutKeycode(Display* display, PasteKeys::Key key) {
    return placeOf(display, keySymbol(key)).code;
}

std::optional<unsigned> X11KeystrokeInjector::layoutKeycode(const QByteArray& displayName, PasteKeys::Key key) {
    X11Display x(displayName);
    if (!x.isOpen())
        return std::nullopt;
    return layoutKeycode(x.display(), key);
}

X11KeystrokeInjector::X11KeystrokeInjector(const QByteArray& displayName) : m_x(new X11Display(displayName)) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = m_x->isOpen() && XTestQueryExtension(m_x->display(), &eventBase, &errorBase, &major, &minor);
}

X11KeystrokeInjector::~X11KeystrokeInjector() {
    // The lent key is taken back unless the layout was changed since (which took it back).
    if (m_lent != 0 && layoutKeycode(m_x->display(), m_lentKey) == m_lent) {
        KeySym none[] = {NoSymbol};
        m_x->trapErrors([&] { XChangeKeyboardMapping(m_x->display(), KeyCode(m_lent), 1, none, 1); });
        XSync(m_x->display(), False);
    }
    delete m_x;
}

unsigned X11KeystrokeInjector::lendKey(PasteKeys::Key key) {
    const KeySym symbol = keySymbol(key);
    const KeyCode spare = spareKeycode(m_x->display());
    KeySym symbols[] = {symbol, symbol == XK_v ? KeySym(XK_V) : symbol};
    if (spare == 0 || m_x->trapErrors([&] { XChangeKeyboardMapping(m_x->display(), spare, 2, symbols, 1); }) != 0)
        return 0;
    m_lentKey = key;
    return spare;
}

bool X11KeystrokeInjector::postPasteChord(PasteKeys::Chord chord) {
    if (!m_hasXTest)
        return false;
    Display* display = m_x->display();
    std::vector<KeyCode> codes;
    // The group the chord is typed in, where the layout in force lacks its key.
    std::optional<KeyPlace> otherGroup;
    for (const PasteKeys::Key key : PasteKeys::keysOf(chord)) {
        const KeyPlace place = placeOf(display, keySymbol(key));
        KeyCode code = place.code;
        // Modifier keys have one group, which serves every layout.
        const bool modifier = key == PasteKeys::Key::control || key == PasteKeys::Key::shift;
        if (code != 0 && !modifier && place.group != place.inForce)
            otherGroup = place;
        // Lent again where a change of layout since took the lent key back.
        if (code == 0)
            code = m_lent = lendKey(key);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    // Modifiers first, the key last; let go in the reverse order. With the V of another group
    // ("us,ru" typing Russian), that group is put in force around the keys and the user's is
    // given back: toolkits that follow the keyboard's state (xkbcommon's) rather than the group in
    // each key event would take the key as the Russian letter, not a shortcut. The X server
    // handles this connection's requests in order, so every key goes out in that group.
    const int error = m_x->trapErrors([&] {
        if (otherGroup)
            XkbLockGroup(display, XkbUseCoreKbd, unsigned(otherGroup->group));
        for (const KeyCode code : codes)
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            XTestFakeKeyEvent(display, *code, False, CurrentTime);
        if (otherGroup)
            XkbLockGroup(display, XkbUseCoreKbd, unsigned(otherGroup->lockedInForce));
    });
    return error == 0;
}

std::optional<uint> X11KeystrokeInjector::layoutInputEventCode(const QByteArray& displayName, PasteKeys::Key key) {
    const std::optional<unsigned> code = layoutKeycode(displayName, key);
    if (!code)
        return std::nullopt;
    return *code < 8 ? 0 : *code - 8;
}
