#pragma once

#include <QtGlobal>

#include <optional>

// The X keysym of a virtual key code in the Carbon numbering (the numbering the hot-key
// setting stores), for the keys a hot key can use: letters, digits, punctuation of the US
// layout, function keys, and the editing and arrow keys. None for other codes.
std::optional<unsigned long> carbonKeySymbol(quint32 carbonKeyCode);
