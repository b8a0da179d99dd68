#!/usr/bin/python3
"""Asks, as a screen reader does, for the parts of a text around one offset, through AT-SPI.

usage: atspi_text_at.py PID WINDOW_TITLE NEEDLE OFFSET [TIMEOUT_SECONDS]

Waits, as atspi_tree.py does, until the application of process PID shows a window named
WINDOW_TITLE on the accessibility bus, then asks every node under the application whose Text
interface holds NEEDLE for the text at OFFSET by each boundary kind, one line a question:

    <boundary>\t<start>\t<end>\t<text>

boundary is char, word-start, word-end, sentence-start, sentence-end, line-start or line-end; text
is escaped as atspi_tree.py escapes it. Exits 0 with the answers, 2 when the window did not appear
in time, 3 when a question failed (the error on stderr: an application that does not answer
fails it once the bus's timeout has passed), 4 when no text held NEEDLE.
"""

import sys

import pyatspi

from atspi_tree import MAX_DEPTH, escape, wait_for_application

BOUNDARIES = [
    ("char", pyatspi.TEXT_BOUNDARY_CHAR),
    ("word-start", pyatspi.TEXT_BOUNDARY_WORD_START),
    ("word-end", pyatspi.TEXT_BOUNDARY_WORD_END),
    ("sentence-start", pyatspi.TEXT_BOUNDARY_SENTENCE_START),
    ("sentence-end", pyatspi.TEXT_BOUNDARY_SENTENCE_END),
    ("line-start", pyatspi.TEXT_BOUNDARY_LINE_START),
    ("line-end", pyatspi.TEXT_BOUNDARY_LINE_END),
]


def texts_holding(node, needle, depth, found):
    try:
        text = node.queryText()
    except NotImplementedError:
        text = None
    if text is not None and needle in text.getText(0, text.characterCount):
        found.append(text)
    if depth >= MAX_DEPTH:
        return
    for child in node:
        if child is not None:
            texts_holding(child, needle, depth + 1, found)


def main():
    if len(sys.argv) < 5:
        sys.stderr.write(__doc__)
        return 64
    pid = int(sys.argv[1])
    title = sys.argv[2]
    needle = sys.argv[3]
    offset = int(sys.argv[4])
    app = wait_for_application(pid, title, float(sys.argv[5]) if len(sys.argv) > 5 else 30.0)
    if app is None:
        return 2
    found = []
    try:
        texts_holding(app, needle, 0, found)
        if not found:
            sys.stderr.write("no text holds %r\n" % needle)
            return 4
        lines = []
        for text in found:
            for name, boundary in BOUNDARIES:
                content, start, end = text.getTextAtOffset(offset, boundary)
                lines.append("%s\t%d\t%d\t%s" % (name, start, end, escape(content)))
    except Exception as error:
        sys.stderr.write("asking failed: %s\n" % error)
        return 3
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
