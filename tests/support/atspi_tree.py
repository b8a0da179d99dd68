#!/usr/bin/python3
"""Prints what a screen reader reads of one running application through AT-SPI.

usage: atspi_tree.py PID WINDOW_TITLE [TIMEOUT_SECONDS]

Waits until the application of process PID shows a window named WINDOW_TITLE on the
accessibility bus, then prints its tree in reading order, one node a line:

    <depth>\t<role>\t<states>\t<name>\t<text>

depth 0 is the application; states are the comma-separated ones a reader announces (showing,
visible, focusable, focused, selected, checked); text is the node's Text interface, when it has
one. Tabs, line breaks and backslashes inside names and texts are written as \\t, \\n and \\\\.
Exits 0 with the tree, 2 when the window did not appear in time (the applications seen on the
bus are written to stderr), 3 when the tree could not be read.

Run it with Debian's python3: pyatspi comes from the python3-pyatspi package.
"""

import sys
import time

import pyatspi

STATES = [
    ("showing", pyatspi.STATE_SHOWING),
    ("visible", pyatspi.STATE_VISIBLE),
    ("focusable", pyatspi.STATE_FOCUSABLE),
    ("focused", pyatspi.STATE_FOCUSED),
    ("selected", pyatspi.STATE_SELECTED),
    ("checked", pyatspi.STATE_CHECKED),
]
# A guard against a tree that points back into itself.
MAX_DEPTH = 64


def escape(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return ""
    return text.getText(0, text.characterCount)


def application(pid, title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
            for window in app:
                if window is not None and window.name == title:
                    return app
        except Exception:  # an application that left the bus while we looked
            continue
    return None


def wait_for_application(pid, title, seconds):
    """The application of process pid once it shows a window named title on the bus, or None
    (with the applications seen written to stderr) when it did not within the seconds."""
    deadline = time.monotonic() + seconds
    # The application registers on the bus from its own event loop: look again until it has.
    app = application(pid, title)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.1)
        app = application(pid, title)
    if app is None:
        sys.stderr.write("no window %r of process %d on the accessibility bus; seen:\n  %s\n" %
                         (title, pid, "\n  ".join(seen_applications()) or "nothing"))
    return app


def seen_applications():
    names = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            names.append("%s (pid %d): %s" % (app.name, app.get_process_id(), [w.name for w in app]))
        except Exception as error:
            names.append("unreadable: %s" % error)
    return names


def dump(node, depth, out):
    states = node.getState()
    shown = [label for label, state in STATES if states.contains(state)]
    out.append("%d\t%s\t%s\t%s\t%s" % (depth, node.getRoleName(), ",".join(shown), escape(node.name),
                                       escape(text_of(node))))
    if depth >= MAX_DEPTH:
        return
    for child in node:
        if child is not None:
            dump(child, depth + 1, out)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 64
    pid = int(sys.argv[1])
    title = sys.argv[2]
    app = wait_for_application(pid, title, float(sys.argv[3]) if len(sys.argv) > 3 else 30.0)
    if app is None:
        return 2
    lines = []
    try:
        dump(app, 0, lines)
    except Exception as error:
        sys.stderr.write("reading the tree failed: %s\n" % error)
        return 3
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
