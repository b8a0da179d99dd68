#!/usr/bin/python3
"""Presses a control of a running application through AT-SPI, as a screen reader's user does:
the first showing node of role ROLE whose name holds NAME, in the application of process PID.

usage: atspi_press.py PID ROLE NAME [TIMEOUT_SECONDS]

ROLE is AT-SPI's role name ("page tab", "radio button", "push button"). Waits until such a node
shows (the application registers on the bus from its own event loop, a page appears once shown),
then does its first action (Qt's buttons: Press). Exits 0 once pressed, 2 when no such node
showed in time (the nodes of that role seen are written to stderr).

Run it with Debian's python3: pyatspi comes from the python3-pyatspi package.
"""

import sys
import time

import pyatspi


def candidates(pid, role):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:  # an application that left the bus while we looked
            continue
        yield from pyatspi.findAllDescendants(
            app, lambda node: node is not None and node.getRoleName() == role and
            node.getState().contains(pyatspi.STATE_SHOWING))


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 64
    pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    deadline = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) > 4 else 30.0)
    while True:
        try:
            for node in candidates(pid, role):
                if name in (node.name or ""):
                    actions = node.queryAction()
                    if actions.nActions > 0 and actions.doAction(0):
                        print(f"pressed the {role} \"{node.name}\"", flush=True)
                        return 0
        except Exception as error:  # the tree changing while it is read: read it again
            print(f"reading the tree: {error}", file=sys.stderr)
        if time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    seen = []
    try:
        seen = [node.name for node in candidates(pid, role)]
    except Exception:
        pass
    print(f"no showing {role} named \"{name}\" in process {pid}; seen: {seen}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
