#!/usr/bin/python3
# A native text window of GTK 3 (on Wayland with GDK_BACKEND=wayland), as an editor of a GNOME
# session is: it speaks the accessibility bus, as GTK's applications do, so the desktop names it.
# Its text starts as TEXT, all of it selected, and is written to FILE at each change; FILE.active
# says 1 while the window is the desktop's active one, FILE.copies how many copies it made.
#   gtk_text_window.py FILE TEXT
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

path, text = sys.argv[1], sys.argv[2]


def save(buffer):
    with open(path, "w", encoding="utf-8") as written:
        written.write(buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True))


window = Gtk.Window(title="zumvel-test-gtk-text")
window.set_default_size(600, 300)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(text)
buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
buffer.connect("changed", save)
save(buffer)
copies = 0


def note(name, value):
    with open(path + "." + name, "w", encoding="utf-8") as written:
        written.write(str(value))


def copied(_view):
    global copies
    copies += 1
    note("copies", copies)


view.connect_after("copy-clipboard", copied)
window.connect("notify::is-active", lambda w, _p: note("active", int(w.is_active())))
note("copies", 0)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
Gtk.main()
