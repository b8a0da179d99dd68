#!/usr/bin/python3
"""Answers a dialog the desktop's portal shows as its user does, through AT-SPI: turns on the
dialog's switches (GNOME's remote-desktop dialog shares the keyboard only with its "Allow remote
interaction" switch on; KDE's keeps the permission for later starts only with its check box on)
and presses the button named BUTTON once it can be pressed. BUTTON may name several, "|" between:
the first one the dialog has is pressed.

usage: portal_dialog.py BUTTON [TIMEOUT_SECONDS]

The dialog is looked for in the applications on the accessibility bus whose name holds "portal"
(GNOME's and KDE's portal backends: the remote-desktop dialog) or "control-center" (GNOME
Settings, which asks before GNOME 48 binds a program's global shortcuts). Their dialogs are native windows that
a desktop need not give the keyboard, so keys may never reach them. Exits 0 once the button was
pressed, 2 when no such dialog came in time (the buttons seen are written to stderr).

Run it with Debian's python3: pyatspi comes from the python3-pyatspi package.
"""

import sys
import time

import pyatspi

APPLICATIONS = ("portal", "control-center")

MAX_DEPTH = 64
# GTK 4.8 shows a switch as a check box, later ones as a switch.
SWITCHES = (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON, getattr(pyatspi, "ROLE_SWITCH", -1))


def named(node, name):
    """GTK 4.8 names a button by its label twice, with and without the mnemonic's underscore; Qt
    may keep the mnemonic's ampersand."""
    return name in (node.name or "").replace("_", "").replace("&", "").split()


def nodes(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    yield node
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:  # a node gone while it was read
            continue
        yield from nodes(child, depth + 1)


def portal_windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        try:
            application = desktop.getChildAtIndex(index)
            if application is not None and any(name in (application.name or "") for name in APPLICATIONS):
                for window in range(application.childCount):
                    yield application.getChildAtIndex(window)
        except Exception:
            continue


def press(node):
    actions = node.queryAction()
    if actions.nActions > 0:
        actions.doAction(0)


def answer(button_names):
    """Presses the button in an open portal dialog; False while there is none or it is not ready."""
    for window in portal_windows():
        found = list(nodes(window))
        buttons = [n for name in button_names for n in found
                   if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and named(n, name)]
        if not buttons:
            continue
        switches = [n for n in found if n.getRole() in SWITCHES and not n.getState().contains(pyatspi.STATE_CHECKED)]
        for switch in switches:
            press(switch)
        if not buttons[0].getState().contains(pyatspi.STATE_SENSITIVE):
            return False
        press(buttons[0])
        print(f"pressed \"{buttons[0].name}\" in \"{window.name}\" after turning on {len(switches)} switch(es)", flush=True)
        return True
    return False


def main():
    button_names = sys.argv[1].split("|")
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 60)
    while time.monotonic() < deadline:
        try:
            if answer(button_names):
                return 0
        except Exception as error:  # the dialog changing while it is read: read it again
            print(f"reading the dialog: {error}", file=sys.stderr)
        time.sleep(0.2)
    for window in portal_windows():
        for node in nodes(window):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                print(f"a portal's button: \"{node.name}\" in \"{window.name}\"", file=sys.stderr)
    print(f"no portal dialog with a button \"{sys.argv[1]}\"", file=sys.stderr)
    return 2


sys.exit(main())
