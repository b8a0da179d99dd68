#include "platform/x11/X11KeyCodes.h"

#include "platform/CarbonKeySymbols.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

std::optional<quint32> carbonKeyCodeForX11KeyCode(quint32 x11KeyCode) {
    if (x11KeyCode < 8 || x11KeyCode > 255)
        return std::nullopt;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return std::nullopt;
    // Group 0, level 0: the key's own symbol, whatever Shift, Caps Lock or a layout group make of it.
    const KeySym symbol = XkbKeycodeToKeysym(x11->display(), KeyCode(x11KeyCode), 0, 0);
    if (symbol == NoSymbol)
        return std::nullopt;
    return carbonKeyCodeForKeySymbol(symbol);
}
