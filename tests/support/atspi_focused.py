#!/usr/bin/python3
"""Prints what a screen reader reads of the focused control of one running application.

usage: atspi_focused.py PID WINDOW_TITLE [TIMEOUT_SECONDS]

Waits until the application of process PID shows a window named WINDOW_TITLE on the
accessibility bus with a node in it marked FOCUSED, then prints that node on one line:

    <role>\t<name>\t<description>

Tabs, line breaks and backslashes inside names and descriptions are written as \\t, \\n and
\\\\. Exits 0 with the node, 2 when no such window or focused node showed in time.

Run it with Debian's python3: pyatspi comes from the python3-pyatspi package.
"""

import sys
import time

import pyatspi


def escape(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def focused_node(pid, title):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for window in app:
                if window is None or window.name != title:
                    continue
                found = pyatspi.findDescendant(
                    window, lambda node: node is not None and node.getState().contains(pyatspi.STATE_FOCUSED))
                if found is not None:
                    return found
        except Exception:  # the tree changing while it is read: read it again
            continue
    return None


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 64
    pid, title = int(sys.argv[1]), sys.argv[2]
    deadline = time.monotonic() + (float(sys.argv[3]) if len(sys.argv) > 3 else 30.0)
    while True:
        node = focused_node(pid, title)
        if node is not None:
            try:
                sys.stdout.write("%s\t%s\t%s\n" % (node.getRoleName(), escape(node.name), escape(node.description)))
                return 0
            except Exception as error:  # the node went away meanwhile
                sys.stderr.write("reading the focused node: %s\n" % error)
        if time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    sys.stderr.write("no focused node in a window %r of process %d\n" % (title, pid))
    return 2


if __name__ == "__main__":
    sys.exit(main())
