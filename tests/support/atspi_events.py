#!/usr/bin/python3
"""Counts what applications send to the accessibility bus while a screen reader listens.

usage: atspi_events.py

Registers with the AT-SPI registry for the events a screen reader (Orca) listens to, so that
applications start sending them, and reads what a reader must fetch to learn of a change: an
application announces a new name without the name, so the reader asks for it. Watches the
accessibility bus as a monitor: every event signal an application sends is counted with its size
on the wire, and so is every answer it sends. Prints "ready" once all is in place, then answers
one command a line on stdin:

    report   prints one JSON object a line and starts counting afresh:
             {"events": N, "eventBytes": B, "answers": N, "answerBytes": B,
              "byType": {"Object:TextChanged:insert": [count, bytes], ...},
              "asked": {"Accessible.GetRole": count, "Properties.Get:Name": count, ...},
              "names": [the names read after a name change, each cut to 80 characters],
              "windowShowing": N,
              "byObject": {"/org/a11y/atspi/accessible/12": {"Object:StateChanged:enabled": count, ...}}}
             windowShowing: how many of the "showing" state changes were of a window itself (an
             object right under the application), which Qt 6.8 tells and Qt 6.4 does not; what the
             counter asks to learn that is not counted among the answers.
             byObject: the events of each object, by the object's path, by type.
    quit     exits (so does the end of stdin).

Run it with Debian's python3: Gio comes from python3-gi (a dependency of python3-pyatspi).
"""

import json
import sys

from gi.repository import Gio, GLib

# The events Orca's default script registers for (orca/scripts/default.py), as it names them.
SCREEN_READER_EVENTS = [
    "focus:",
    "document:reload", "document:load-complete", "document:load-stopped",
    "mouse:button",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "object:text-caret-moved",
    "object:text-changed:delete", "object:text-changed:insert",
    "object:active-descendant-changed",
    "object:children-changed:add", "object:children-changed:remove",
    "object:state-changed:active", "object:state-changed:busy", "object:state-changed:focused",
    "object:state-changed:showing", "object:state-changed:checked", "object:state-changed:pressed",
    "object:state-changed:indeterminate", "object:state-changed:expanded",
    "object:state-changed:selected", "object:state-changed:sensitive",
    "object:text-attributes-changed", "object:text-selection-changed", "object:selection-changed",
    "object:value-changed", "object:column-reordered", "object:row-reordered",
    "window:activate", "window:deactivate", "window:create",
]
EVENT_INTERFACE = "org.a11y.atspi.Event."


def dbus_event_name(name):
    # As libatspi registers them: "object:state-changed:showing" -> "Object:StateChanged:Showing".
    return ":".join("".join(word.capitalize() for word in part.split("-")) for part in name.split(":"))


class Counter:
    def __init__(self):
        self.reset()

    def reset(self):
        self.events = 0
        self.event_bytes = 0
        self.answers = 0
        self.answer_bytes = 0
        self.by_type = {}
        self.asked = {}
        self.names = []
        self.window_showing = 0
        self.by_object = {}

    def add_event(self, message, size):
        body = message.get_body()
        detail = body.get_child_value(0).get_string() if body is not None and body.n_children() > 0 else ""
        kind = "%s:%s:%s" % (message.get_interface()[len(EVENT_INTERFACE):], message.get_member(), detail)
        self.events += 1
        self.event_bytes += size
        entry = self.by_type.setdefault(kind, [0, 0])
        entry[0] += 1
        entry[1] += size
        of_object = self.by_object.setdefault(message.get_path() or "", {})
        of_object[kind] = of_object.get(kind, 0) + 1

    def add_question(self, message):
        member = message.get_member() or ""
        if member in ("Get", "GetAll") and message.get_body() is not None and message.get_body().n_children() > 1:
            member += ":" + message.get_body().get_child_value(1).get_string()
        key = "%s.%s" % ((message.get_interface() or "").split(".")[-1], member)
        self.asked[key] = self.asked.get(key, 0) + 1

    def add_answer(self, size):
        self.answers += 1
        self.answer_bytes += size

    def add_name(self, name):
        if len(self.names) < 5000:
            self.names.append(name[:80])

    def report(self):
        return json.dumps({"events": self.events, "eventBytes": self.event_bytes, "answers": self.answers,
                           "answerBytes": self.answer_bytes, "byType": self.by_type, "asked": self.asked,
                           "names": self.names, "windowShowing": self.window_showing,
                           "byObject": self.by_object},
                          ensure_ascii=False)


def main():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION

    counter = Counter()
    # The connection that registers and asks, as a reader's; the registry keeps its registrations.
    listener = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    applications = set()
    # Asks whether a "showing" change is a window's; its answers are left out of the counts.
    inspector = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    inspector_name = inspector.get_unique_name()

    def is_window(sender, path):
        try:
            parent = inspector.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                                         GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Parent")),
                                         GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        except GLib.Error:
            return False
        return parent[1] == "/org/a11y/atspi/accessible/root"

    def read_name(sender, path):
        def done(connection, result):
            try:
                value = connection.call_finish(result).unpack()[0]
            except GLib.Error:
                return
            if isinstance(value, str):
                counter.add_name(value)
        listener.call(sender, path, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), GLib.VariantType("(v)"),
                      Gio.DBusCallFlags.NONE, 10000, None, done)

    def on_bus_message(message):
        kind = message.get_message_type()
        sender = message.get_sender() or ""
        size = len(message.to_blob(Gio.DBusCapabilityFlags.UNIX_FD_PASSING))
        if kind == Gio.DBusMessageType.SIGNAL and (message.get_interface() or "").startswith(EVENT_INTERFACE):
            applications.add(sender)
            counter.add_event(message, size)
            body = message.get_body()
            if message.get_member() == "PropertyChange" and body.get_child_value(0).get_string() == "accessible-name":
                read_name(sender, message.get_path())
            if (message.get_member() == "StateChanged" and body.get_child_value(0).get_string() == "showing"
                    and is_window(sender, message.get_path())):
                counter.window_showing += 1
        elif (kind in (Gio.DBusMessageType.METHOD_RETURN, Gio.DBusMessageType.ERROR) and sender in applications
              and message.get_destination() != inspector_name):
            counter.add_answer(size)
        elif kind == Gio.DBusMessageType.METHOD_CALL and message.get_destination() in applications:
            counter.add_question(message)
        return False

    monitor = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    context = GLib.MainContext.default()

    own_name = monitor.get_unique_name()

    def on_message(connection, message, incoming):
        # Called on GDBus's own thread: counted on the main loop, in arrival order. A monitor
        # must never answer what it overhears (the bus would drop it), so only the answer to
        # its own call goes on.
        if not incoming:
            return message
        if message.get_destination() == own_name and message.get_message_type() in (
                Gio.DBusMessageType.METHOD_RETURN, Gio.DBusMessageType.ERROR):
            return message
        GLib.idle_add(on_bus_message, message)
        return None

    monitor.add_filter(on_message)
    monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                      "BecomeMonitor", GLib.Variant("(asu)", ([], 0)), None, Gio.DBusCallFlags.NONE, 10000, None)

    for name in SCREEN_READER_EVENTS:
        listener.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                           "RegisterEvent", GLib.Variant("(sass)", (dbus_event_name(name), [], "")), None,
                           Gio.DBusCallFlags.NONE, 10000, None)

    loop = GLib.MainLoop()
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())

    def on_command(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        line = sys.stdin.readline()
        if not line or line.strip() == "quit":
            loop.quit()
            return False
        if line.strip() == "report":
            # What arrived before the command is counted first.
            while context.pending():
                context.iteration(False)
            sys.stdout.write(counter.report() + "\n")
            sys.stdout.flush()
            counter.reset()
        return True

    GLib.io_add_watch(stdin, GLib.PRIORITY_LOW, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_command)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
