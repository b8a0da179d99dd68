#include "platform/x11/X11KeystrokeInjector.h"

#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

}  // namespace

X11KeystrokeInjector::X11KeystrokeInjector(const QByteArray& displayName) : m_x(new X11Display(displayName)) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = m_x->isOpen() && XTestQueryExtension(m_x->display(), &eventBase, &errorBase, &major, &minor);
}

X11KeystrokeInjector::~X11KeystrokeInjector() {
    delete m_x;
}

bool X11KeystrokeInjector::postPasteChord(PasteKeys::Chord chord) {
    if (!m_hasXTest)
        return false;
    Display* display = m_x->display();
    std::vector<KeyCode> codes;
    for (const PasteKeys::Key key : PasteKeys::keysOf(chord)) {
        const KeyCode code = XKeysymToKeycode(display, keySymbol(key));
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    // Modifiers first, the key last; let go in the reverse order.
    const int error = m_x->trapErrors([&] {
        for (const KeyCode code : codes)
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            XTestFakeKeyEvent(display, *code, False, CurrentTime);
    });
    return error == 0;
}
