#pragma once

#include <QSet>

// The keyboard as the X server sees it for this application's windows. GUI thread.
namespace X11Keyboard {

// The key codes held down now, as the server counts them (for a window under Xwayland, as
// Xwayland counts them, which may still hold a key the compositor saw released). Empty off X11.
QSet<quint32> keysDown();
// The key codes of a key in the Carbon numbering (see carbonKeyCodeForX11KeyCode). Empty off X11.
QSet<quint32> keyCodesOf(quint32 carbonKeyCode);

}  // namespace X11Keyboard
