#!/usr/bin/python3
"""Checks the image records of a document converted with -Idef from one HTML
page against the page's own BMP, GIF and JFIF JPEG images.

Usage: page_images.py DOCUMENT PAGE

Every distinct BMP or GIF file that an IMG element of PAGE refers to is read
with PIL, every JPEG as libjpeg's djpeg gives its luminance, and fitted, contrast-adjusted, dithered and packed as the program
should (expected_image_document.py); the document must hold exactly one
image record per such file, each equal to its file's bitmap, numbered in the
order the page first shows them, and its object records must place one
image entry per IMG element of such a file, in page order, with that
image's number and size. Prints one line per record and exits 1 on any
difference.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import expected_image_document as oracle  # noqa: E402


def expected_bitmaps(page):
    """The bitmap of each distinct image, in first-shown order, and the
    image of every IMG element, in page order."""
    html = open(page, "rb").read().decode("latin-1")
    out = {}
    shown = []
    for src in re.findall(r'<img[^>]*\bsrc="([^"]*)"', html, re.I):
        path = os.path.normpath(os.path.join(os.path.dirname(page), src))
        if not os.path.isfile(path):
            continue  # left out of the document
        with open(path, "rb") as f:
            signature = f.read(16)
        jpeg = signature[:4] == b"\xff\xd8\xff\xe0" and signature[6:11] == b"JFIF\0"
        if not (signature[:2] == b"BM" or signature[:3] == b"GIF" or jpeg):
            continue
        shown.append(path)
        if path in out.values():
            continue
        rows = jpeg_grey_rows(path) if jpeg else oracle.grey_rows(path)
        # A JPEG is never taken as black and white: its samples come from a transform.
        bilevel = not jpeg and all(v in (0, 255) for row in rows for v in row)
        h, w = len(rows), len(rows[0])
        nw = oracle.fitted_width(w, h, 156)
        if nw < w:
            rows = oracle.scale(rows, nw)
        if not bilevel:
            rows = [[oracle.CONTRAST[v] for v in row] for row in rows]
            oracle.dither(rows)
        out[oracle.bitmap(rows)] = path
    return out, shown


def jpeg_grey_rows(path):
    """The luminance of a JPEG as djpeg decodes it with the accurate integer
    transform."""
    with tempfile.NamedTemporaryFile(suffix=".pgm") as pgm:
        subprocess.run(["/usr/bin/djpeg", "-grayscale", "-dct", "int", "-pnm", "-outfile", pgm.name, path],
                       check=True)
        return oracle.grey_rows(pgm.name)


def records(document, at):
    """The records of the kind whose first index and count record 0 holds at
    offset at."""
    data = open(document, "rb").read()
    n = struct.unpack(">H", data[76:78])[0]
    offsets = [struct.unpack(">I", data[78 + 8 * i:82 + 8 * i])[0] for i in range(n)] + [len(data)]
    first, count = struct.unpack(">HH", data[offsets[0] + at:offsets[0] + at + 4])
    return [data[offsets[i]:offsets[i + 1]] for i in range(first, first + count)]


def image_entries(objects):
    """(image number, width, height) of every image entry, in text order."""
    out = []
    for r in objects:
        n = struct.unpack(">H", r[4:6])[0]
        types = r[6 + 2 * n:6 + 3 * n]
        flags = r[6 + 3 * n:6 + 4 * n]
        blocks = 6 + 4 * n + 2 * sum(1 for f in flags if f & 0x80)
        for k in range(sum(1 for t in types if t == 3)):
            size, w, h, number = struct.unpack(">HHHH", r[blocks + 8 * k:blocks + 8 * k + 8])
            out.append((number, w, h))
    return out


def main():
    expected, shown = expected_bitmaps(sys.argv[2])
    images = records(sys.argv[1], 50)
    ok = len(images) == len(expected)
    numbers = {}
    for i, r in enumerate(images):
        w, h = struct.unpack(">HH", r[2:6])
        name = expected.get(r[2:]) if r[:2] == b"\x02\x01" else None
        ok = ok and name is not None and name not in numbers
        numbers[name] = (i, w, h)
        print("image %d: %dx%d %s" % (i, w, h, os.path.basename(name) if name else "matches no image of the page"))
    order = sorted((p for p in numbers if p), key=lambda p: numbers[p][0])
    first_shown = [p for k, p in enumerate(shown) if p not in shown[:k]]
    if order != first_shown:
        print("images are not numbered in the order the page first shows them")
        ok = False
    entries = image_entries(records(sys.argv[1], 28))
    wanted = [numbers.get(p) for p in shown]
    if entries != wanted:
        print("object entries %s, expected %s" % (entries, wanted))
        ok = False
    print("%d image records, %d BMP, GIF and JPEG images on the page, %d image entries" %
          (len(images), len(expected), len(entries)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
