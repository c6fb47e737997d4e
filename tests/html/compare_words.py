#!/usr/bin/python3
"""Compares the document text of HTML pages with the words lxml finds in them.

Usage: compare_words.py MANIFEST
Each line of MANIFEST is "page.html<TAB>text-file": an HTML page and the
document text the converter made of it (Windows-1252 bytes). For every pair
the words of the text must equal, in order, the words lxml's HTML parser
extracts from the page's body, with the converter's deliberate choices
applied to lxml's side:

- the content of SCRIPT, STYLE, APPLET, SERVER, NOFRAMES and TITLE, and the
  whole HEAD, is not text; neither are comments, alternative text (images
  are off) or list markers (the reader draws those);
- the elements that break lines in the document separate words.

Words are runs of ASCII letters and digits, so the character set of a page
(bytes passed through on one side, decoded on the other) does not matter.
References the converter keeps as written because its character set lacks
the character («&rarr;», «&#8594;») are removed from both sides before the
words are taken.

Prints one line per page that differs, with the first difference in
context, and a summary; exits 1 when any page differs or could not be read.
"""
import difflib
import re
import sys

import lxml.etree
import lxml.html

SKIPPED = {"script", "style", "applet", "server", "noframes", "title", "head"}
BREAKS = {
    "address", "blockquote", "br", "center", "dd", "dir", "div", "dl", "dt", "h1", "h2", "h3",
    "h4", "h5", "h6", "hr", "li", "menu", "ol", "p", "pre", "table", "td", "th", "tr", "ul", "xmp",
}
REFERENCE = re.compile(r"&#?[A-Za-z0-9]+;?")
WORD = re.compile(r"[A-Za-z0-9]+")


def words(text):
    return WORD.findall(REFERENCE.sub(" ", text))


def page_text(path):
    with open(path, "rb") as f:
        root = lxml.html.document_fromstring(f.read())
    parts = []

    def walk(el):
        tag = el.tag if isinstance(el.tag, str) else ""
        tag = tag.lower()
        if tag in SKIPPED or not isinstance(el.tag, str):  # comments and processing instructions
            return
        brk = tag in BREAKS
        if brk:
            parts.append(" ")
        if el.text:
            parts.append(el.text)
        for child in el:
            walk(child)
            if child.tail:
                parts.append(child.tail)
        if brk:
            parts.append(" ")

    body = root.find("body")
    walk(body if body is not None else root)
    return "".join(parts)


def main():
    pages = differing = total_words = 0
    with open(sys.argv[1], encoding="utf-8") as manifest:
        for line in manifest:
            html_path, text_path = line.rstrip("\n").split("\t")
            pages += 1
            try:
                ours = words(open(text_path, "rb").read().decode("latin-1"))
                theirs = words(page_text(html_path))
            except (OSError, ValueError, lxml.etree.ParserError) as e:
                print(f"{html_path}: unreadable: {e}")
                differing += 1
                continue
            total_words += len(theirs)
            if ours == theirs:
                continue
            differing += 1
            for op, a0, a1, b0, b1 in difflib.SequenceMatcher(None, ours, theirs, autojunk=False).get_opcodes():
                if op != "equal":
                    print(f"{html_path}: {op} at word {a0}: ours {ours[max(0, a0 - 3):a1 + 3]} "
                          f"lxml {theirs[max(0, b0 - 3):b1 + 3]}")
                    break
    print(f"{pages} pages, {total_words} words, {differing} differing")
    return 1 if differing or pages == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
