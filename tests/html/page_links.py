#!/usr/bin/python3
"""Prints what lxml's HTML parser finds in pages that the converter registers.

Usage: page_links.py < LIST
LIST holds one page path per line. For each page one line is printed:

    path<TAB>fragments<TAB>names<TAB>images

fragments: for every A element with an HREF, in document order, the text
after the first "#" of the HREF (empty when there is none), percent escapes
decoded first unless the HREF is only a fragment or names a web, mail,
script, FTP or external-document address (the converter decodes them in
local addresses only); names: the NAME
of every A element whose NAME holds something other than white space, and
the ID of every element whose ID does (an A's after its NAME, unless both
are the same but for letter case); images:
the number of IMG elements with a SRC. The strings of a list are separated
by the byte 0x01, which also begins the list (so an empty list is empty). A string holding a byte outside printable ASCII, a "&" or
a "%" is written as the byte 0x02: the converter decodes fewer references
than lxml, so such strings are compared by count only.

White space at the ends of attribute values is removed, as the converter's
attribute reader does.
"""
import re
import sys

import lxml.html

NOT_DECODED = ("#", "http://", "https://", "mailto:", "javascript:", "norvo:", "ftp://")
ESCAPE = re.compile(r"%([0-9A-Fa-f]{2})")

WHITE = " \t\n\r\f\v"


def clean(s):
    s = s.strip(WHITE)
    if any(not (0x20 <= ord(ch) < 0x7F) or ch in "&%" for ch in s):
        return "\x02"
    return s


def fragment_of(href):
    if not href.lower().startswith(NOT_DECODED):
        href = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), href)
    return clean(href.split("#", 1)[1]) if "#" in href else ""


def describe(path):
    with open(path, "rb") as f:
        root = lxml.html.document_fromstring(f.read())
    fragments, names, images = [], [], 0
    for el in root.iter():
        if not isinstance(el.tag, str):
            continue
        tag = el.tag.lower()
        name = None
        if tag == "a":
            href = el.get("href")
            if href is not None:
                fragments.append(fragment_of(href.strip(WHITE)))
            name = el.get("name")
            if name is not None and name.strip(WHITE):
                names.append(clean(name))
            else:
                name = None
        elif tag == "img" and el.get("src") is not None:
            images += 1
        ident = el.get("id")
        if ident is not None and ident.strip(WHITE) and (name is None or name.lower() != ident.lower()):
            names.append(clean(ident))
    return "".join("\x01" + f for f in fragments), "".join("\x01" + n for n in names), images


def main():
    for line in sys.stdin:
        path = line.rstrip("\n")
        if not path:
            continue
        fragments, names, images = describe(path)
        sys.stdout.write("%s\t%s\t%s\t%d\n" % (path, fragments, names, images))


if __name__ == "__main__":
    main()
