/*
 * Sends synthetic keyboard and pointer input through XTest on its own Xlib connection. After every
 * event batch it calls XSync, so the server has processed the events before the call returns. Key
 * names are turned into key codes through keysyms. A chord's keys are pressed in the order written
 * and released in reverse. repeatKeys records the keyboard's repeat setting the first time it
 * runs, and the destructor puts that setting back before closing the connection.
 */
#include "XTestDriver.h"

#include "TestSupport.h"

#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

XTestDriver::XTestDriver(const QByteArray& displayName) {
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
}

XTestDriver::~XTestDriver() {
    if (!m_display)
        return;
    // Nothing is restored unless repeatKeys recorded a setting. The rate is set before repeat is
    // switched back on or off, and sync makes it take effect before the connection closes.
    if (m_repeatBefore) {
        const auto [on, delay, interval] = *m_repeatBefore;
        XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delay, interval);
        if (on)
            XAutoRepeatOn(m_display);
        else
            XAutoRepeatOff(m_display);
        sync();
    }
    XCloseDisplay(m_display);
}

void XTestDriver::sync() {
    XSync(m_display, False);
}

unsigned char XTestDriver::keyCode(const QString& name) const {
    KeySym symbol = NoSymbol;
    // The modifier words map to the left-hand keys. Any other name goes through XStringToKeysym,
    // for example "space" or "z".
    if (name == u"ctrl")
        symbol = XK_Control_L;
    else if (name == u"alt")
        symbol = XK_Alt_L;
    else if (name == u"shift")
        symbol = XK_Shift_L;
    else if (name == u"super")
        symbol = XK_Super_L;
    else
        symbol = XStringToKeysym(name.toLatin1().constData());
    // A keysym with no key in the current keymap also gives 0, the same result as an unknown name.
    return symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
}

QList<unsigned char> XTestDriver::chordCodes(const QString& chord) const {
    QList<unsigned char> codes;
    // "ctrl+super+z" gives three codes. One unknown part, including the empty part in "ctrl++",
    // empties the whole list, so no partial chord is ever pressed.
    for (const QString& part : chord.split(QLatin1Char('+'))) {
        const KeyCode code = keyCode(part);
        if (code == 0)
            return {};
        codes.append(code);
    }
    return codes;
}

void XTestDriver::pressCodes(const QList<unsigned char>& codes, bool down) {
    if (down) {
        for (KeyCode code : codes)
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    } else {
        // Reverse order: for "ctrl+c", c is released before ctrl.
        for (auto it = codes.crbegin(); it != codes.crend(); ++it)
            XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    }
    sync();
}

bool XTestDriver::key(const QString& chord) {
    return holdChord(chord, 0);
}

bool XTestDriver::holdChord(const QString& chord, int holdMs) {
    if (!m_display)
        return false;
    const QList<unsigned char> codes = chordCodes(chord);
    if (codes.isEmpty())
        return false;
    pressCodes(codes, true);
    // The application under test may run in this process: it goes on while the keys are down.
    if (holdMs > 0)
        TestSupport::spin(holdMs);
    pressCodes(codes, false);
    return true;
}

bool XTestDriver::repeatKeys(int delayMs, int intervalMs) {
    if (!m_display)
        return false;
    // The setting is recorded only on the first call, so after several calls the destructor still
    // restores the setting from before any of them.
    if (!m_repeatBefore) {
        XKeyboardState state{};
        XGetKeyboardControl(m_display, &state);
        unsigned delay = 0;
        unsigned interval = 0;
        if (!XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval))
            return false;
        m_repeatBefore = std::make_tuple(state.global_auto_repeat == AutoRepeatModeOn, delay, interval);
    }
    XAutoRepeatOn(m_display);
    const bool set = XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, unsigned(delayMs), unsigned(intervalMs));
    sync();
    return set;
}

bool XTestDriver::holdKey(const QString& name, bool down) {
    if (!m_display)
        return false;
    const KeyCode code = keyCode(name);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    sync();
    return true;
}

void XTestDriver::moveTo(const QPoint& globalPosition) {
    // Screen -1 makes XTest move the pointer on the screen it is already on.
    XTestFakeMotionEvent(m_display, -1, globalPosition.x(), globalPosition.y(), CurrentTime);
    sync();
}

void XTestDriver::pressButton(int button) {
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    sync();
}

void XTestDriver::releaseButton(int button) {
    XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
    sync();
}

void XTestDriver::click(const QPoint& globalPosition, int button) {
    // The pointer moves first so the press lands at the given position.
    moveTo(globalPosition);
    pressButton(button);
    releaseButton(button);
}
