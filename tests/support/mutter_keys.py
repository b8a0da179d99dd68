#!/usr/bin/python3
# Keys into a headless GNOME (mutter) session as a user types them, through mutter's own
# RemoteDesktop interface (no dialog, no screen cast). They reach the focused window and the
# window manager's shortcuts alike. Prints "ready" once the session has started, then reads one
# combination a line from stdin ("ctrl+super+z", "a") and prints "sent" after each.
from gi.repository import Gio, GLib

import typed_keys

SERVICE = "org.gnome.Mutter.RemoteDesktop"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
session = bus.call_sync(SERVICE, "/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession", None,
                        GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
bus.call_sync(SERVICE, session, SERVICE + ".Session", "Start", None, None, Gio.DBusCallFlags.NONE, 10000, None)


def key(code, pressed):
    bus.call_sync(SERVICE, session, SERVICE + ".Session", "NotifyKeyboardKeycode",
                  GLib.Variant("(ub)", (code, pressed)), None, Gio.DBusCallFlags.NONE, 5000, None)


typed_keys.serve(key)
