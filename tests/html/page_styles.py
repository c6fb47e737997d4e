#!/usr/bin/python3
"""Prints the words of HTML pages with the bold, italic and monospaced state
lxml's HTML parser gives each.

Usage: page_styles.py < LIST
LIST holds one page path per line. For each page one line is printed: the
path, a tab, and the page's words in document order, each followed by the
byte 0x01 and three digits (bold, italic, monospaced: 0 none of the word's
characters, 1 all of them, 2 some), the words separated by the byte 0x02.

A word is a run of ASCII letters and digits. The text is that of the body as
the converter reads it: the content of SCRIPT, STYLE, APPLET, SERVER,
NOFRAMES, TITLE and the whole HEAD is not text, and the elements that break
lines separate words. A character is bold inside B, STRONG or TH; italic
inside I, EM, CITE, VAR or ADDRESS; monospaced inside CODE, TT, KBD, PRE or
XMP. Where a PRE holds LI elements lxml moves the items out of it, so on
such pages the monospaced state of every word is written as 2 (unknown).
"""
import re
import sys

import lxml.html

SKIPPED = {"script", "style", "applet", "server", "noframes", "title", "head"}
BREAKS = {
    "address", "blockquote", "br", "center", "dd", "dir", "div", "dl", "dt", "h1", "h2", "h3",
    "h4", "h5", "h6", "hr", "li", "menu", "ol", "p", "pre", "table", "td", "th", "tr", "ul", "xmp",
}
KINDS = (
    {"b", "strong", "th"},
    {"i", "em", "cite", "var", "address"},
    {"code", "tt", "kbd", "pre", "xmp"},
)
WORD = re.compile(r"[A-Za-z0-9]+")
ITEM_IN_PRE = re.compile(rb"<pre\b(?:(?!</pre).)*?<li\b", re.I | re.S)


def pieces(root):
    """(text, flags) pieces of the body in document order."""
    out = []

    def walk(el, flags):
        tag = el.tag.lower() if isinstance(el.tag, str) else ""
        if tag in SKIPPED or not isinstance(el.tag, str):
            return
        inner = tuple(f or tag in k for f, k in zip(flags, KINDS))
        if tag in BREAKS:
            out.append((" ", flags))
        if el.text:
            out.append((el.text, inner))
        for child in el:
            walk(child, inner)
            if child.tail:
                out.append((child.tail, inner))
        if tag in BREAKS:
            out.append((" ", flags))

    walk(root, (False, False, False))
    return out


def words(path):
    with open(path, "rb") as f:
        raw = f.read()
    root = lxml.html.document_fromstring(raw)
    items_in_pre = ITEM_IN_PRE.search(raw) is not None
    text, marks = [], []
    for piece, flags in pieces(root):
        text.append(piece)
        marks.append(flags)
    # Character flags, then words.
    chars, flags = "".join(text), []
    for piece, f in zip(text, marks):
        flags.extend([f] * len(piece))
    result = []
    for m in WORD.finditer(chars):
        states = []
        for k in range(3):
            on = sum(1 for i in range(m.start(), m.end()) if flags[i][k])
            states.append("0" if on == 0 else ("1" if on == m.end() - m.start() else "2"))
        if items_in_pre:
            states[2] = "2"
        result.append(m.group(0) + "\x01" + "".join(states))
    return "\x02".join(result)


def main():
    for line in sys.stdin:
        path = line.rstrip("\n")
        if path:
            sys.stdout.write("%s\t%s\n" % (path, words(path)))


if __name__ == "__main__":
    main()
