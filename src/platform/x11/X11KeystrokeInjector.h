#pragma once

#include "platform/KeystrokeInjector.h"

#include <QByteArray>

#include <optional>

class X11Display;
struct _XDisplay;

// Keystrokes through the XTest extension, on a connection of its own.
class X11KeystrokeInjector : public KeystrokeInjector {
public:
    explicit X11KeystrokeInjector(const QByteArray& displayName = {});
    ~X11KeystrokeInjector() override;

    bool postPasteChord(PasteKeys::Chord chord) override;

    // The X key code that types the paste key on the display's keyboard map as it is now (read
    // afresh: the user may change layouts at any time): the key holding its symbol in the first
    // group that has it. A layout with no Latin V in any group (Russian alone) gets the key where
    // a US keyboard has V, which applications' Latin fallback for shortcuts expects. 0 when the
    // key has none.
    static unsigned layoutKeycode(_XDisplay* display, PasteKeys::Key key);
    // The same on the named display ($DISPLAY when empty); none when it cannot be opened.
    static std::optional<unsigned> layoutKeycode(const QByteArray& displayName, PasteKeys::Key key);
    // The same as a Linux input event code (the X key code - 8), as a compositor's virtual
    // keyboard takes it; none without a display.
    static std::optional<uint> layoutInputEventCode(const QByteArray& displayName, PasteKeys::Key key);

private:
    X11Display* m_x = nullptr;
    bool m_hasXTest = false;
};
