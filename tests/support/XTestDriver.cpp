#include "XTestDriver.h"

#include <QList>
#include <QStringList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

XTestDriver::XTestDriver(const QByteArray& displayName) {
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
}

XTestDriver::~XTestDriver() {
    if (m_display)
        XCloseDisplay(m_display);
}

void XTestDriver::sync() {
    XSync(m_display, False);
}

unsigned char XTestDriver::keyCode(const QString& name) const {
    KeySym symbol = NoSymbol;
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
    return symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
}

bool XTestDriver::key(const QString& chord) {
    if (!m_display)
        return false;
    QList<KeyCode> codes;
    for (const QString& part : chord.split(QLatin1Char('+'))) {
        const KeyCode code = keyCode(part);
        if (code == 0)
            return false;
        codes.append(code);
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    sync();
    return true;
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
    moveTo(globalPosition);
    pressButton(button);
    releaseButton(button);
}
