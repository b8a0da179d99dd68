#pragma once

#include <QtGlobal>

#include <optional>

// The Carbon key code of a key of the application's X display, read through the key's unshifted
// symbol, so Shift+1 gives the code of "1". None off X11 and for keys without a row.
std::optional<quint32> carbonKeyCodeForX11KeyCode(quint32 x11KeyCode);
