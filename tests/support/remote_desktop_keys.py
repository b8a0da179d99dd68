#!/usr/bin/python3
# Keys into a Wayland session as a user types them, through the desktop portal's RemoteDesktop
# interface (a keyboard-only session: no screen cast needed). They reach native windows and the
# compositor's global shortcuts alike. Prints "ready" once the session has started, then reads
# one combination a line from stdin ("alt+space", "ctrl+v", "a") and prints "sent" after each.
import sys

from gi.repository import Gio, GLib

import typed_keys

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
sender = bus.get_unique_name()[1:].replace(".", "_")


def request(method, parameters, token):
    """Calls a portal method whose answer comes as the Response of its request object."""
    path = "%s/request/%s/%s" % (PATH, sender, token)
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_connection, _sender, _path, _interface, _signal, values):
        answer["code"], answer["results"] = values.unpack()
        loop.quit()

    subscription = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                        Gio.DBusSignalFlags.NO_MATCH_RULE, on_response)
    bus.call_sync(PORTAL, PATH, REMOTE, method, parameters, None, Gio.DBusCallFlags.NONE, 10000, None)
    GLib.timeout_add(20000, loop.quit)
    loop.run()
    bus.signal_unsubscribe(subscription)
    if answer.get("code") != 0:
        sys.exit("%s answered %r" % (method, answer.get("code")))
    return answer["results"]


session = request("CreateSession", GLib.Variant("(a{sv})", ({
    "handle_token": GLib.Variant("s", "create"),
    "session_handle_token": GLib.Variant("s", "keys")},)), "create")["session_handle"]
request("SelectDevices", GLib.Variant("(oa{sv})", (session, {
    "handle_token": GLib.Variant("s", "select"), "types": GLib.Variant("u", 1)})), "select")
request("Start", GLib.Variant("(osa{sv})", (session, "", {"handle_token": GLib.Variant("s", "start")})), "start")


def key(code, pressed):
    bus.call_sync(PORTAL, PATH, REMOTE, "NotifyKeyboardKeycode",
                  GLib.Variant("(oa{sv}iu)", (session, {}, code, 1 if pressed else 0)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)


typed_keys.serve(key)
