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
- the elements that break lines in the document separate words;
- a "<" always begins a tag for the converter, also where HTML would take it
  as text (followed by anything but a letter, "/", "!" or "?"), so outside
  skipped content and comments lxml is given the page without each such
  "<" and the rest of the tag the converter reads there (junk_tag_end);
- the BODY and HTML end tags change nothing for the converter, which reads a
  page to its end, so they are removed too (lxml would drop what follows).

Words are runs of ASCII letters and digits, so the character set of a page
(bytes passed through on one side, decoded on the other) does not matter.
References the converter keeps as written because its character set lacks
the character («&rarr;», «&#8594;») are removed from both sides before the
words are taken.

Prints one line per page that differs, with the first difference in
context, and a summary; exits 1 when any page differs or could not be read.
"""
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
TAG_START = re.compile(rb"[A-Za-z/!?]")
RAW_BLOCK = re.compile(rb"<(script|style|applet|server|noframes)\b.*?</\1\s*>|<!--\s.*?-->",
                       re.IGNORECASE | re.DOTALL)
BODY_END = re.compile(rb"</(body|html)\s*>", re.IGNORECASE)
SPACE = b"\t\n\x0b\x0c\r "
QUOTES = b"\"'"


def junk_tag_end(s, i):
    """Where the converter's tag reader stops on a tag whose text starts at
    s[i] (just after the "<"): the name runs to white space or ">", then
    attributes, whose quoted names and values run to their closing quote
    (the byte after that quote is taken too), until a ">"."""
    n = len(s)

    def skip(i):
        while i < n and s[i] in SPACE:
            i += 1
        return i

    i = skip(i)
    if i >= n or s[i] == ord(">"):
        return min(i + 1, n)
    while i < n and s[i] not in SPACE and s[i] != ord(">"):
        i += 1
    if i >= n or s[i] == ord(">"):
        return min(i + 1, n)
    i += 1
    while True:
        i = skip(i)
        if i >= n:
            return n
        c = s[i]
        i += 1
        if c == ord(">"):
            return i
        if c in QUOTES:  # a quoted name
            i = skip(i)
            if i >= n:
                return n
            if s[i] == c:
                t = c
                i += 1
            else:
                j = s.find(bytes([c]), i + 1)
                if j < 0 or j + 1 >= n:
                    return n
                t, i = s[j + 1], j + 2
        else:
            while i < n and s[i] not in SPACE and s[i] not in b"=>":
                i += 1
            if i >= n:
                return n
            t, i = s[i], i + 1
        if t in SPACE:
            i = skip(i)
            if i >= n:
                return n
            t, i = s[i], i + 1
        if t != ord("="):
            if t == ord(">"):
                return i
            i -= 1
            continue
        i = skip(i)
        if i >= n:
            return n
        v = s[i]
        i += 1
        if v == ord(">"):
            return i
        if v in QUOTES:
            i = skip(i)
            if i >= n:
                return n
            if s[i] == v:
                last, i = v, i + 1
            else:
                j = s.find(bytes([v]), i + 1)
                if j < 0 or j + 1 >= n:
                    return n
                last, i = s[j + 1], j + 2
        else:
            while i < n and s[i] not in SPACE and s[i] != ord(">"):
                i += 1
            if i >= n:
                return n
            last, i = s[i], i + 1
        if last == ord(">"):
            return i


def as_the_converter_reads(s):
    """The page with the tags that only the converter sees taken out."""
    out, i = bytearray(), 0
    while True:
        j = s.find(b"<", i)
        if j < 0:
            out += s[i:]
            return BODY_END.sub(b"", bytes(out))
        out += s[i:j]
        block = RAW_BLOCK.match(s, j)
        if block:
            out += block.group(0)
            i = block.end()
        elif TAG_START.match(s, j + 1):
            out += b"<"
            i = j + 1
        else:
            i = junk_tag_end(s, j + 1)


def words(text):
    return WORD.findall(REFERENCE.sub(" ", text))


def page_text(path):
    with open(path, "rb") as f:
        source = as_the_converter_reads(f.read())
    root = lxml.html.document_fromstring(source)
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
            i = next((k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
            print(f"{html_path}: from word {i}: ours {ours[max(0, i - 3):i + 8]} lxml {theirs[max(0, i - 3):i + 8]}")
    print(f"{pages} pages, {total_words} words, {differing} differing")
    return 1 if differing or pages == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
