#!/usr/bin/python3
"""Checks the image records of a document converted with -Idef from one HTML
page against the page's own BMP and GIF images.

Usage: page_images.py DOCUMENT PAGE

Every distinct BMP or GIF file that an IMG element of PAGE refers to is read
with PIL and fitted, contrast-adjusted, dithered and packed as the program
should (expected_image_document.py); the document must hold exactly one
image record per such file, each equal to its file's bitmap. Prints one line
per record and exits 1 on any difference.
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import expected_image_document as oracle  # noqa: E402


def expected_bitmaps(page):
    html = open(page, "rb").read().decode("latin-1")
    out = {}
    for src in re.findall(r'<img[^>]*\bsrc="([^"]*)"', html, re.I):
        path = os.path.normpath(os.path.join(os.path.dirname(page), src))
        if not os.path.isfile(path):
            continue  # left out of the document
        with open(path, "rb") as f:
            signature = f.read(3)
        if path in out.values() or not (signature[:2] == b"BM" or signature == b"GIF"):
            continue
        rows = oracle.grey_rows(path)
        bilevel = all(v in (0, 255) for row in rows for v in row)
        h, w = len(rows), len(rows[0])
        nw = oracle.fitted_width(w, h, 156)
        if nw < w:
            rows = oracle.scale(rows, nw)
        if not bilevel:
            rows = [[oracle.CONTRAST[v] for v in row] for row in rows]
            oracle.dither(rows)
        out[oracle.bitmap(rows)] = path
    return out


def image_records(document):
    data = open(document, "rb").read()
    n = struct.unpack(">H", data[76:78])[0]
    offsets = [struct.unpack(">I", data[78 + 8 * i:82 + 8 * i])[0] for i in range(n)] + [len(data)]
    first, count = struct.unpack(">HH", data[offsets[0] + 50:offsets[0] + 54])
    return [data[offsets[i]:offsets[i + 1]] for i in range(first, first + count)]


def main():
    expected = expected_bitmaps(sys.argv[2])
    records = image_records(sys.argv[1])
    ok = len(records) == len(expected)
    seen = set()
    for i, r in enumerate(records):
        w, h = struct.unpack(">HH", r[2:6])
        name = expected.get(r[2:]) if r[:2] == b"\x02\x01" else None
        ok = ok and name is not None and name not in seen
        seen.add(name)
        print("image %d: %dx%d %s" % (i, w, h, os.path.basename(name) if name else "matches no image of the page"))
    print("%d image records, %d BMP and GIF images on the page" % (len(records), len(expected)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
