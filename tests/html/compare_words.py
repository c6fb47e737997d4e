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

Words are runs of ASCII letters and digits. A page the converter reads as
UTF-8 (a byte order mark, a META or XML declaration of UTF-8 in its first
1024 bytes, found here with regular expressions of its own) is given to
lxml as UTF-8, and the text lxml finds is transcoded into document bytes
here, by the table file data/cp1252-fallback.tsv and Python's Windows-1252
codec: a row's replacement, else the character's byte, else "?". Every
other page is given to lxml one byte per character. References the
converter keeps as written («&rarr;», and in pages that are not UTF-8
«&#8594;») are removed from both sides before the words are taken; in a
UTF-8 page a named reference the converter does not know is blanked
before lxml reads it, so its character does not turn into letters.

Prints one line per page that differs, with the first difference in
context, and a summary; exits 1 when any page differs or could not be read.
"""
import html.entities
import os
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


# Reading pages in the converter's character set.

BOM = b"\xef\xbb\xbf"
UTF8_NAME = rb"""\s*["']?\s*utf-?8\s*["']?"""
XML_DECLARATION = re.compile(rb"\s*<\?xml\b[^>]*?\bencoding\s*=" + UTF8_NAME + rb"[\s?>]", re.I)
META = re.compile(rb"<meta\b([^>]*)>", re.I)
ATTRIBUTE = re.compile(rb"""([^\s=>/"']+)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)""")
CHARSET = re.compile(rb"charset\s*=" + UTF8_NAME + rb"(?:$|[\s;])", re.I)
COMMENT = re.compile(rb"<!--\s.*?-->", re.S)
NAMED_REFERENCE = re.compile(rb"&([A-Za-z][A-Za-z0-9]*);?")
UTF8_PARSER = lxml.html.HTMLParser(encoding="utf-8")
LATIN1_PARSER = lxml.html.HTMLParser(encoding="latin-1")
SUITS = (0x2660, 0x2663, 0x2665, 0x2666)
# The named references the converter decodes: the HTML 4 names whose
# character the document has, less the euro and florin signs.
KNOWN_NAMES = set()
for _name, _cp in html.entities.name2codepoint.items():
    try:
        if _name not in ("euro", "fnof") and (_cp in SUITS or chr(_cp).encode("cp1252")):
            KNOWN_NAMES.add(_name.encode())
    except UnicodeEncodeError:
        pass
assert len(KNOWN_NAMES) == 127


def read_table():
    """The replacements of data/cp1252-fallback.tsv as strings of document bytes
    (one character per byte)."""
    table = {}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "cp1252-fallback.tsv")
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            point, replacement, _ = line.rstrip("\n").split("\t")
            out = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)),
                         replacement.encode("cp1252", "backslashreplace").decode("latin-1"))
            table[int(point[2:], 16)] = out
    return table


TABLE = read_table()


def is_utf8_page(raw):
    """Whether the converter reads the page's bytes as UTF-8."""
    if raw.startswith(BOM) or XML_DECLARATION.match(raw):
        return True
    head = COMMENT.sub(lambda m: b" " * len(m.group()), raw[:1024])
    for m in META.finditer(head):
        attrs = {k.lower(): v.strip(b"\"'") for k, v in ATTRIBUTE.findall(m.group(1))}
        if re.fullmatch(UTF8_NAME, attrs.get(b"charset", b"-"), re.I):
            return True
        if attrs.get(b"http-equiv", b"").lower() == b"content-type" and CHARSET.search(attrs.get(b"content", b"")):
            return True
    return False


def document_text(s):
    """Text that lxml read from a UTF-8 page, in document bytes (one
    character per byte)."""
    out = []
    for ch in s:
        cp = ord(ch)
        if cp in TABLE:
            out.append(TABLE[cp])
            continue
        try:
            out.append(ch.encode("cp1252").decode("latin-1"))
        except UnicodeEncodeError:
            out.append("?")
    return "".join(out)


def page_bytes(s):
    """An attribute value that lxml read from a UTF-8 page, as the page's
    bytes (one character per byte), as the converter keeps addresses."""
    return s.encode("utf-8").decode("latin-1")


def known_prefix(name):
    return any(name[:n] in KNOWN_NAMES for n in range(2, min(len(name), 6) + 1))


def for_lxml(raw):
    """(bytes, parser, utf8): a page's bytes as lxml is to read them."""
    if not is_utf8_page(raw):
        return raw, LATIN1_PARSER, False
    if raw.startswith(BOM):
        raw = raw[3:]
    raw = NAMED_REFERENCE.sub(lambda m: m.group() if known_prefix(m.group(1)) else b" ", raw)
    return raw.decode("utf-8", "replace").encode("utf-8"), UTF8_PARSER, True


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
        source, parser, utf8 = for_lxml(as_the_converter_reads(f.read()))
    root = lxml.html.document_fromstring(source, parser=parser)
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
    text = "".join(parts)
    return document_text(text) if utf8 else text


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
