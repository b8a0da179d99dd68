#pragma once

#include <QString>

// A key pressed anywhere on the desktop.
struct GlobalKeyPress {
    // What the key types without modifiers, lower-cased ("c"); empty for keys that type nothing.
    QString text;
    // The modifiers held at the press (Control, Alt, Meta for Super, Shift).
    Qt::KeyboardModifiers modifiers;

    friend bool operator==(const GlobalKeyPress&, const GlobalKeyPress&) = default;
};
