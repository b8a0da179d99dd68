# What the key senders of the desktop session tests share (mutter_keys.py through mutter's own
# RemoteDesktop interface, remote_desktop_keys.py through the desktop portal's): the names of the
# keys and the line protocol on stdin and stdout. Each sender brings only its way of pressing one
# key.
import os
import sys
import time

# evdev codes
CODES = {"ctrl": 29, "alt": 56, "shift": 42, "super": 125, "space": 57, "return": 28, "tab": 15, "escape": 1,
         "f4": 62, "home": 102, "end": 107, "left": 105, "right": 106, "up": 103, "down": 108}
for index, letter in enumerate("qwertyuiop"):
    CODES.setdefault(letter, 16 + index)
for index, letter in enumerate("asdfghjkl"):
    CODES.setdefault(letter, 30 + index)
for index, letter in enumerate("zxcvbnm"):
    CODES.setdefault(letter, 44 + index)
# The session's keyboard layout, when not US: its letters' rows from the top, at the US keys' places.
LAYOUT_ROWS = {"dvorak": ("',.pyfgcrl", "aoeuidhtns", ";qjkxbmwvz")}
for first, row in zip((16, 30, 44), LAYOUT_ROWS.get(os.environ.get("KEYS_LAYOUT", ""), ())):
    for index, letter in enumerate(row):
        if letter.isalpha():
            CODES[letter] = first + index


# How long the keys of a combination stay down: a shortcut is pressed as fingers press it, its
# keys held a moment, not tapped.
CHORD_HOLD_SECONDS = 0.1


def serve(key):
    """Prints "ready", then types one combination a line from stdin ("ctrl+super+z", "a") with
    key(code, pressed): the keys pressed in order, a combination of several held 100 ms (or the
    milliseconds after an "@": "ctrl+super+z@20"), and released in reverse; prints "sent" after
    each."""
    print("ready", flush=True)
    for line in sys.stdin:
        combination, _, hold = line.strip().lower().partition("@")
        names = combination.split("+")
        if not names or names == [""]:
            continue
        codes = [CODES[name] for name in names]
        for code in codes:
            key(code, True)
        if hold:
            time.sleep(int(hold) / 1000)
        elif len(codes) > 1:
            time.sleep(CHORD_HOLD_SECONDS)
        for code in reversed(codes):
            key(code, False)
        print("sent", flush=True)
