#!/usr/bin/python3
"""The keyboard layout in force on an X display, as its keys type: the symbols of the keys at US Q
and US Y (X key codes 24 and 29) in the layout group in force, for example "q y" on US, "q z" on
German, "a y" on French AZERTY, "apostrophe f" on Dvorak, "Cyrillic_shorti Cyrillic_en" on Russian.

usage: xkb_in_force.py     (the display of $DISPLAY)
"""

import ctypes
import sys


class XkbState(ctypes.Structure):
    _fields_ = [("group", ctypes.c_ubyte), ("locked_group", ctypes.c_ubyte), ("base_group", ctypes.c_ushort),
                ("latched_group", ctypes.c_short), ("mods", ctypes.c_ubyte), ("base_mods", ctypes.c_ubyte),
                ("latched_mods", ctypes.c_ubyte), ("locked_mods", ctypes.c_ubyte), ("compat_state", ctypes.c_ubyte),
                ("grab_mods", ctypes.c_ubyte), ("compat_grab_mods", ctypes.c_ubyte), ("lookup_mods", ctypes.c_ubyte),
                ("compat_lookup_mods", ctypes.c_ubyte), ("ptr_buttons", ctypes.c_ushort)]


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XkbGetState.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(XkbState)]
    x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
    x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
    x11.XKeysymToString.restype = ctypes.c_char_p
    x11.XKeysymToString.argtypes = [ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 1
    state = XkbState()
    if x11.XkbGetState(display, 0x100, ctypes.byref(state)) != 0:  # XkbUseCoreKbd
        print("no keyboard state", file=sys.stderr)
        return 1
    # A group past the keymap's last is wrapped, as the server reads it: the state keeps the group
    # of a keymap with more groups until the next key event.
    groups = 1
    while groups < 4 and x11.XkbKeycodeToKeysym(display, 24, groups, 0) != 0:
        groups += 1
    names = []
    for keycode in (24, 29):
        symbol = x11.XKeysymToString(x11.XkbKeycodeToKeysym(display, keycode, state.group % groups, 0))
        names.append(symbol.decode() if symbol else "none")
    print(" ".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
