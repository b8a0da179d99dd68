#include "platform/x11/X11KeystrokeInjector.h"

#include "platform/core/AppLog.h"
#include "platform/core/PrivateFiles.h"
#include "platform/x11/X11Display.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr QStringView kTag = u"Keystrokes";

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

struct MapDeleter {
    void operator()(XkbDescPtr map) const { XkbFreeKeyboard(map, 0, True); }
};
using Map = std::unique_ptr<XkbDescRec, MapDeleter>;

Map mapOf(Display* display, unsigned components, int device) {
    return Map(XkbGetMap(display, components, unsigned(device)));
}

// What a loan gives a key code: V in one group, as XChangeKeyboardMapping lays out two symbols.
bool holdsLoanSymbols(XkbDescPtr map, int code) {
    if (code < map->min_key_code || code > map->max_key_code || XkbKeyNumGroups(map, code) != 1)
        return false;
    const int width = XkbKeyGroupsWidth(map, code);
    if (width < 1 || XkbKeySymEntry(map, code, 0, 0) != XK_v)
        return false;
    for (int level = 1; level < width; ++level) {
        const KeySym symbol = XkbKeySymEntry(map, code, level, 0);
        if (symbol != XK_V && symbol != NoSymbol)
            return false;
    }
    return true;
}

bool hasNoSymbols(XkbDescPtr map, int code) {
    if (code < map->min_key_code || code > map->max_key_code || XkbKeyNumGroups(map, code) == 0)
        return true;
    for (int group = 0; group < XkbKeyNumGroups(map, code); ++group) {
        for (int level = 0; level < XkbKeyGroupsWidth(map, code); ++level) {
            if (XkbKeySymEntry(map, code, level, group) != NoSymbol)
                return false;
        }
    }
    return true;
}

// Whether two maps type the same symbols with the same modifiers on every key.
bool sameMaps(XkbDescPtr a, XkbDescPtr b) {
    if (a->min_key_code != b->min_key_code || a->max_key_code != b->max_key_code || !a->map || !b->map)
        return false;
    if (a->map->num_types != b->map->num_types)
        return false;
    for (int index = 0; index < a->map->num_types; ++index) {
        const XkbKeyTypeRec& x = a->map->types[index];
        const XkbKeyTypeRec& y = b->map->types[index];
        if (x.mods.mask != y.mods.mask || x.num_levels != y.num_levels || x.map_count != y.map_count)
            return false;
        for (int entry = 0; entry < x.map_count; ++entry) {
            if (x.map[entry].active != y.map[entry].active || x.map[entry].level != y.map[entry].level ||
                x.map[entry].mods.mask != y.map[entry].mods.mask)
                return false;
        }
    }
    for (int code = a->min_key_code; code <= a->max_key_code; ++code) {
        const int groups = XkbKeyNumGroups(a, code);
        const int width = XkbKeyGroupsWidth(a, code);
        if (groups != XkbKeyNumGroups(b, code) || width != XkbKeyGroupsWidth(b, code))
            return false;
        if ((a->map->modmap ? a->map->modmap[code] : 0) != (b->map->modmap ? b->map->modmap[code] : 0))
            return false;
        for (int group = 0; group < groups; ++group) {
            if (XkbKeyKeyTypeIndex(a, code, group) != XkbKeyKeyTypeIndex(b, code, group))
                return false;
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(a, code, level, group) != XkbKeySymEntry(b, code, level, group))
                    return false;
            }
        }
    }
    return true;
}

// Where a symbol is on the keyboard: the key, the group that holds it there, and the group in force.
struct KeyPlace {
    KeyCode code = 0;
    int group = 0;
    int inForce = 0;
    int lockedInForce = 0;
};

KeyPlace placeOf(Display* display, int device, KeySym wanted) {
    KeyPlace place;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
        place.inForce = state.group;
        place.lockedInForce = state.locked_group;
    }
    const Map map = mapOf(display, XkbKeySymsMask, device);
    if (!map) {
        place.code = XKeysymToKeycode(display, wanted);
        return place;
    }
    // The layout in force first: with "us,us(dvorak)" and Dvorak typed, the first group's V key is
    // Dvorak's K. Where that layout has no such symbol (Russian), the first group's, which is put in
    // force around the keys; no other group is taken. The first key at the best rank is taken.
    const int inForce = place.inForce;
    const auto rankOf = [inForce](int group) { return group == inForce ? -1 : group == 0 ? 0 : int(XkbNumKbdGroups); };
    int foundRank = XkbNumKbdGroups;
    for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
        const int width = XkbKeyGroupsWidth(map.get(), code);
        for (int group = 0; group < XkbKeyNumGroups(map.get(), code); ++group) {
            if (rankOf(group) >= foundRank)
                continue;
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(map.get(), code, level, group) == wanted) {
                    place.code = KeyCode(code);
                    place.group = group;
                    foundRank = rankOf(group);
                    break;
                }
            }
        }
    }
    return place;
}

// The XTest keyboard that the core keyboard's XTest keys go out from, and the keyboard the user
// types on where the server has one of its own (Xwayland's); the core keyboard for either where
// they cannot be told.
struct Devices {
    int xtest = XkbUseCoreKbd;
    int keyboard = XkbUseCoreKbd;
};

Devices devicesOf(Display* display) {
    Devices devices;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success)
        return devices;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    if (!info)
        return devices;
    // The core keyboard: the master keyboard paired with the client pointer.
    int pointer = 0;
    int master = -1;
    if (XIGetClientPointer(display, None, &pointer)) {
        for (int index = 0; index < count; ++index) {
            if (info[index].deviceid == pointer && info[index].use == XIMasterPointer)
                master = info[index].attachment;
        }
    }
    for (int index = 0; index < count && master < 0; ++index) {
        if (info[index].use == XIMasterKeyboard)
            master = info[index].deviceid;
    }
    for (int index = 0; index < count; ++index) {
        const XIDeviceInfo& device = info[index];
        if (device.use != XISlaveKeyboard || device.attachment != master || !device.name)
            continue;
        if (std::strstr(device.name, "XTEST"))
            devices.xtest = device.deviceid;
        else if (std::strncmp(device.name, "xwayland-keyboard", 17) == 0)
            devices.keyboard = device.deviceid;
    }
    XIFreeDeviceInfo(info);
    return devices;
}

// The display's name without its screen, as the loans are written down.
QByteArray displayId(Display* display) {
    QByteArray name(DisplayString(display));
    const int colon = name.lastIndexOf(':');
    const int dot = name.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? name : name.left(dot);
}

}  // namespace

unsigned X11KeystrokeInjector::layoutKeycode(Display* display, PasteKeys::Key key) {
    return placeOf(display, XkbUseCoreKbd, keySymbol(key)).code;
}

std::optional<unsigned> X11KeystrokeInjector::layoutKeycode(const QByteArray& displayName, PasteKeys::Key key) {
    X11Display x(displayName);
    if (!x.isOpen())
        return std::nullopt;
    return layoutKeycode(x.display(), key);
}

std::optional<uint> X11KeystrokeInjector::keyboardLayoutInForce(const QByteArray& displayName) {
    X11Display x(displayName);
    if (!x.isOpen())
        return std::nullopt;
    // Xwayland sets the group of its keyboard as the compositor tells it; the core keyboard's may
    // have been taken to the first by XTest keys read with a one-layout map.
    XkbStateRec state{};
    const Devices devices = devicesOf(x.display());
    if (XkbGetState(x.display(), unsigned(devices.keyboard), &state) != Success &&
        XkbGetState(x.display(), XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    return uint(state.group);
}

QString X11KeystrokeInjector::standardLoanRecord() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder + QStringLiteral("/zumvel-keys-lent-to-v");
}

X11KeystrokeInjector::X11KeystrokeInjector(const QByteArray& displayName, const QString& loanRecord)
    : m_x(new X11Display(displayName)), m_loanRecord(loanRecord.isEmpty() ? standardLoanRecord() : loanRecord) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = m_x->isOpen() && XTestQueryExtension(m_x->display(), &eventBase, &errorBase, &major, &minor);
    if (!m_x->isOpen())
        return;
    m_displayId = displayId(m_x->display());
    const Devices devices = devicesOf(m_x->display());
    m_xtestDevice = devices.xtest;
    m_keyboardDevice = devices.keyboard;
    giveBackRecordedLoans();
    if (QCoreApplication::instance()) {
        m_giveBack = new QTimer(m_x);
        m_giveBack->setSingleShot(true);
        m_giveBack->setInterval(loanKept);
        QObject::connect(m_giveBack, &QTimer::timeout, m_x, [this] { giveBackLoans(); });
    }
}

X11KeystrokeInjector::~X11KeystrokeInjector() {
    giveBackLoans();
    delete m_x;
}

bool X11KeystrokeInjector::holdsLoan(int device, unsigned keycode) const {
    const Map map = mapOf(m_x->display(), XkbKeySymsMask, device);
    return map && holdsLoanSymbols(map.get(), int(keycode));
}

void X11KeystrokeInjector::giveBackLoans() {
    if (m_lent == 0 || !m_x->isOpen())
        return;
    if (m_giveBack)
        m_giveBack->stop();
    giveBack(std::exchange(m_lent, 0), false);
}

void X11KeystrokeInjector::giveBack(unsigned code, bool lentByAnEarlierRun) {
    const QString whose = lentByAnEarlierRun ? QStringLiteral("that an earlier run lent to V and did not give back")
                                             : QStringLiteral("lent to V");
    // Given back on every keyboard at once (the core request reaches them all), where the XTest
    // keyboard or the core map still holds the loan and no keyboard took the code for a symbol of
    // its own since (a change of layout may have done either).
    const Map keyboard = mapOf(m_x->display(), XkbKeySymsMask, m_keyboardDevice);
    const Map core = mapOf(m_x->display(), XkbKeySymsMask, XkbUseCoreKbd);
    const auto free = [code](const Map& map) {
        return !map || hasNoSymbols(map.get(), int(code)) || holdsLoanSymbols(map.get(), int(code));
    };
    if ((holdsLoan(m_xtestDevice, code) || holdsLoan(XkbUseCoreKbd, code)) && free(keyboard) && free(core)) {
        KeySym none[] = {NoSymbol};
        const int error = m_x->trapErrors([&] { XChangeKeyboardMapping(m_x->display(), KeyCode(code), 1, none, 1); });
        if (error == 0)
            AppLog::info(kTag, QStringLiteral("the key code %1 %2 is given back").arg(code).arg(whose));
        else
            AppLog::warning(kTag, QStringLiteral("the key code %1 %2 could not be given back (X error %3)")
                                      .arg(code)
                                      .arg(whose)
                                      .arg(error));
    } else if (!lentByAnEarlierRun) {
        AppLog::info(
            kTag,
            QStringLiteral("the key code %1 %2 no longer holds it (the keyboard's map changed)").arg(code).arg(whose));
    }
    recordLoan(code, false);
}

void X11KeystrokeInjector::giveBackRecordedLoans() {
    QFile record(m_loanRecord);
    if (!record.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = record.readAll().split('\n');
    record.close();
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        bool isCode = false;
        const unsigned code = fields.size() == 2 ? fields[1].toUInt(&isCode) : 0;
        if (!isCode || fields[0] != m_displayId)
            continue;
        // A server started since has its own map, which nothing of the loan is left on.
        giveBack(code, true);
    }
}

void X11KeystrokeInjector::recordLoan(unsigned keycode, bool lent) {
    QByteArray lines;
    QFile record(m_loanRecord);
    if (record.open(QIODevice::ReadOnly))
        lines = record.readAll();
    record.close();
    const QByteArray entry = m_displayId + ' ' + QByteArray::number(keycode);
    QList<QByteArray> kept;
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.isEmpty() && line != entry)
            kept.append(line);
    }
    if (lent)
        kept.append(entry);
    if (kept.isEmpty()) {
        QFile::remove(m_loanRecord);
        return;
    }
    QSaveFile out(m_loanRecord);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept.join('\n') + '\n') < 0 || !out.commit()) {
        AppLog::warning(kTag, QStringLiteral("the loan of key code %1 could not be written down in %2: %3")
                                  .arg(keycode)
                                  .arg(m_loanRecord, out.errorString()));
        return;
    }
    PrivateFiles::restrict(m_loanRecord);
}

bool X11KeystrokeInjector::alignXTestKeyboard() {
    if (m_xtestDevice == m_keyboardDevice)
        return true;
    Display* display = m_x->display();
    constexpr unsigned compared = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;
    const Map xtest = mapOf(display, compared, m_xtestDevice);
    const Map keyboard = mapOf(display, compared, m_keyboardDevice);
    if (!xtest || !keyboard)
        return false;
    if (sameMaps(xtest.get(), keyboard.get()))
        return true;
    const Map whole = mapOf(display, XkbAllMapComponentsMask, m_keyboardDevice);
    if (!whole)
        return false;
    whole->device_spec = unsigned(m_xtestDevice);
    Bool sent = False;
    const int error = m_x->trapErrors([&] { sent = XkbSetMap(display, XkbAllMapComponentsMask, whole.get()); });
    const Map now = mapOf(display, compared, m_xtestDevice);
    if (!sent || error != 0 || !now || !sameMaps(now.get(), keyboard.get())) {
        AppLog::warning(kTag, QStringLiteral("the XTest keyboard types with another map than the keyboard's and could "
                                             "not be given the keyboard's (X error %1)")
                                  .arg(error));
        return false;
    }
    AppLog::info(kTag, QStringLiteral("the XTest keyboard typed with another map than the keyboard's (Xwayland gives "
                                      "it one of its own): it now has the keyboard's"));
    return true;
}

unsigned X11KeystrokeInjector::lendKey(PasteKeys::Key key) {
    Display* display = m_x->display();
    const Map xtest = mapOf(display, XkbKeySymsMask, m_xtestDevice);
    const Map keyboard = mapOf(display, XkbKeySymsMask, m_keyboardDevice);
    if (!xtest || !keyboard)
        return 0;
    // A key with no symbols on either keyboard, from the top, where evdev names no keys a keyboard has.
    KeyCode spare = 0;
    for (int code = xtest->max_key_code; code >= xtest->min_key_code && spare == 0; --code) {
        if (hasNoSymbols(xtest.get(), code) && hasNoSymbols(keyboard.get(), code))
            spare = KeyCode(code);
    }
    if (spare == 0)
        return 0;
    const KeySym symbol = keySymbol(key);
    KeySym symbols[] = {symbol, symbol == XK_v ? KeySym(XK_V) : symbol};
    // On every keyboard at once, as the core request does: the server makes the XTest keyboard's
    // map the core one's only as it changes which device sends keys, so a loan to that device alone
    // would not reach the core map while its keys are the last that came.
    const int error = m_x->trapErrors([&] { XChangeKeyboardMapping(display, spare, 2, symbols, 1); });
    if (error != 0 || !holdsLoan(m_xtestDevice, spare)) {
        AppLog::warning(kTag,
                        QStringLiteral("V could not be lent to the key code %1 (X error %2)").arg(spare).arg(error));
        return 0;
    }
    recordLoan(spare, true);
    AppLog::info(kTag, QStringLiteral("the keyboard's layout has no key for V: the key code %1 is lent to V until the "
                                      "window has read the paste")
                           .arg(spare));
    return spare;
}

bool X11KeystrokeInjector::postPasteKeys(const PasteKeys& keys) {
    if (!m_hasXTest)
        return false;
    Display* display = m_x->display();
    // A key lent for an earlier paste is given back: this one lends again where it needs one.
    giveBackLoans();
    if (!alignXTestKeyboard()) {
        AppLog::warning(kTag, QStringLiteral("the XTest keyboard's keys would not be read as the keyboard's; no keys "
                                             "sent"));
        return false;
    }
    std::vector<KeyCode> codes;
    // The group the chord is typed in, where the layout in force lacks its key.
    std::optional<KeyPlace> otherGroup;
    for (const PasteKeys::Key key : PasteKeys::keysOf(keys.chord)) {
        const KeyPlace place = placeOf(display, m_xtestDevice, keySymbol(key));
        KeyCode code = place.code;
        // Modifier keys have one group, which serves every layout.
        const bool modifier = key == PasteKeys::Key::control || key == PasteKeys::Key::shift;
        if (code != 0 && !modifier && place.group != place.inForce)
            otherGroup = place;
        if (code == 0 && m_lent == 0)
            code = m_lent = lendKey(key);
        if (code == 0) {
            AppLog::warning(kTag, QStringLiteral("no key of the keyboard types the paste keys; no keys sent"));
            return false;
        }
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
    if (m_lent != 0 && m_giveBack)
        m_giveBack->start();
    return error == 0;
}
