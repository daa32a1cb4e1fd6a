#!/usr/bin/env python3
"""Every text of the window is drawn as plain text.

Scans the window's QML files and fails on:
- a bare `Text {` or `Label {`: texts are drawn with `PlainLabel`, whose
  format is plain text once for all;
- a `textFormat:` other than plain text, except in SelectableText.qml, which
  escapes its text before its rich layout;
- a `TextEdit`, `TextArea` or `TextInput`-like editor block that does not set
  `textFormat: TextEdit.PlainText` (TextField has no format and never reads
  markup).

Usage: plain_text_guard.py UI_FOLDER
"""

import pathlib
import re
import sys

BARE_TEXT = re.compile(r"(?<![\w.])(?:T\.|Controls\.)?(Text|Label)\s*\{")
FORMAT = re.compile(r"\btextFormat\s*:\s*([\w.]+)")
EDITOR = re.compile(r"(?<![\w.])(TextEdit|TextArea)\s*\{")
PLAIN = {"Text.PlainText", "TextEdit.PlainText"}
ESCAPING = "SelectableText.qml"


def strip_comments(source):
    # Keeps line numbers: comments become blanks, strings stay.
    out, i, n = [], 0, len(source)
    while i < n:
        if source.startswith("//", i):
            j = source.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", source[i:j]))
            i = j
        elif source[i] in "\"'":
            quote, j = source[i], i + 1
            while j < n and source[j] != quote:
                j += 2 if source[j] == "\\" else 1
            out.append(source[i:j + 1])
            i = j + 1
        else:
            out.append(source[i])
            i += 1
    return "".join(out)


def block(source, opening):
    """The text of the block whose `{` is at `opening`."""
    depth = 0
    for j in range(opening, len(source)):
        if source[j] == "{":
            depth += 1
        elif source[j] == "}":
            depth -= 1
            if depth == 0:
                return source[opening:j + 1]
    return source[opening:]


def faults(path):
    source = strip_comments(path.read_text(encoding="utf-8"))
    line = lambda offset: source.count("\n", 0, offset) + 1
    found = []
    if path.name != "PlainLabel.qml":
        for match in BARE_TEXT.finditer(source):
            found.append("%s:%d: a bare %s: draw it with PlainLabel" % (path.name, line(match.start()), match.group(1)))
    if path.name != ESCAPING:
        for match in FORMAT.finditer(source):
            if match.group(1) not in PLAIN:
                found.append("%s:%d: textFormat %s reads markup" % (path.name, line(match.start()), match.group(1)))
        for match in EDITOR.finditer(source):
            own = block(source, match.end() - 1)
            if not re.search(r"\btextFormat\s*:\s*TextEdit\.PlainText", own):
                found.append("%s:%d: a %s without textFormat: TextEdit.PlainText"
                             % (path.name, line(match.start()), match.group(1)))
    return found


def main():
    folder = pathlib.Path(sys.argv[1])
    files = sorted(folder.glob("*.qml"))
    if not files:
        print("no QML file in %s" % folder)
        return 1
    found = [fault for path in files for fault in faults(path)]
    for fault in found:
        print(fault)
    print("%d QML files, %d faults" % (len(files), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
