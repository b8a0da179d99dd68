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

    // Types the chord's keys where the layout has them. A layout with no Latin V in any group
    // (Russian alone) has no key applications take as V, not even by their Latin fallback for
    // shortcuts (it looks in the layout's other groups): a key without symbols is lent V, and
    // kept so until this ends. Taken back at once, it could be taken back before an application
    // that reads the map only when it meets a key (GTK) has read it. Where the layout in force
    // lacks V and the first group has it ("us,ru" typing Russian), the chord is typed with the
    // first group in force, and the user's group is given back at once.
    bool postPasteChord(PasteKeys::Chord chord) override;

    // The X key code that types the paste key on the display's keyboard map as it is now (read
    // afresh: the user may change layouts at any time): the key holding its symbol in the group
    // in force, else in the first group (where applications' Latin fallback for shortcuts looks,
    // and the only one GTK on Wayland reads). 0 when neither has it.
    static unsigned layoutKeycode(_XDisplay* display, PasteKeys::Key key);
    // The same on the named display ($DISPLAY when empty); none when it cannot be opened.
    static std::optional<unsigned> layoutKeycode(const QByteArray& displayName, PasteKeys::Key key);
    // The same as a Linux input event code (the X key code - 8), as a compositor's virtual
    // keyboard takes it: 0 when no key has it, none without a display.
    static std::optional<uint> layoutInputEventCode(const QByteArray& displayName, PasteKeys::Key key);

private:
    // Gives a key without symbols the key's symbol; its key code, 0 when none is free.
    unsigned lendKey(PasteKeys::Key key);

    X11Display* m_x = nullptr;
    bool m_hasXTest = false;
    unsigned m_lent = 0;
    PasteKeys::Key m_lentKey = PasteKeys::Key::v;
};
