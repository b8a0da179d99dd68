#include "platform/x11/X11Keyboard.h"

#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeyCodes.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace X11Keyboard {

QSet<quint32> keysDown() {
    QSet<quint32> down;
    xcb_connection_t* connection = X11Display::qtConnection();
    if (!connection)
        return down;
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    if (!reply)
        return down;
    for (quint32 byte = 0; byte < 32; ++byte) {
        for (quint32 bit = 0; bit < 8; ++bit) {
            if (reply->keys[byte] & (1u << bit))
                down.insert(byte * 8 + bit);
        }
    }
    std::free(reply);
    return down;
}

QSet<quint32> keyCodesOf(quint32 carbonKeyCode) {
    QSet<quint32> codes;
    for (quint32 code = 8; code <= 255; ++code) {
        if (carbonKeyCodeForX11KeyCode(code) == carbonKeyCode)
            codes.insert(code);
    }
    return codes;
}

}  // namespace X11Keyboard
