#!/usr/bin/python3
"""Whether an application's window has the keyboard, as its toolkit tells the accessibility bus.

usage: atspi_active.py NAME

Exits 0 when an application named NAME on the accessibility bus (a toolkit names it after its
program) has a window marked ACTIVE, 1 when it has none or is not on the bus.

Run it with Debian's python3: pyatspi comes from the python3-pyatspi package.
"""

import sys

import pyatspi


def main():
    name = sys.argv[1]
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is None or application.name != name:
                continue
            for window in application:
                if window is not None and window.getState().contains(pyatspi.STATE_ACTIVE):
                    return 0
        except Exception:  # an application that went away while it was looked at
            continue
    return 1


if __name__ == "__main__":
    sys.exit(main())
