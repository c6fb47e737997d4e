#!/usr/bin/python3
"""Writes the one-image document that converting an image file should give.

Usage: expected_image_document.py IMAGE TITLE EPOCH OUT [--width N] [--contrast] [--dither]

An oracle for the image tests, independent of the engine: the image is read
with PIL, every pixel's colour becomes grey = (77 R + 150 G + 28 B) // 255
(transparent GIF pixels white; BMP and PNG alpha composited onto white), and the grey image goes through width
fitting, exact area averaging, the contrast table, Stucki error diffusion in
serpentine order and the 128 threshold, each computed here from its
definition. EPOCH (seconds since 1970, UTC) dates the document.
"""
import argparse
import struct
import sys

from PIL import Image

CONTRAST = [
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 28, 29, 30, 31, 32, 32, 33, 34, 35, 35, 36, 37, 39, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
    71, 72, 73, 74, 75, 76, 77, 78, 80, 81, 82, 83, 85, 86, 87, 88,
    89, 90, 91, 93, 94, 95, 96, 97, 99, 100, 101, 102, 103, 105, 106, 107,
    108, 110, 112, 114, 115, 116, 118, 120, 122, 124, 126, 128, 130, 132, 134, 136,
    138, 140, 143, 145, 147, 149, 152, 154, 156, 159, 161, 164, 166, 169, 171, 174,
    176, 178, 179, 181, 183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202,
    204, 206, 208, 210, 212, 214, 217, 219, 221, 224, 227, 230, 232, 235, 237, 239,
    242, 245, 248, 251, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 255,
]


def on_white(c, a):
    return (c * a + 255 * (255 - a) + 127) // 255


def grey_rows(path):
    im = Image.open(path)
    im.seek(0)
    if im.format in ("PNG", "BMP"):
        # alpha composited onto white; 16-bit grey counts by its high byte
        w, h = im.size
        if im.mode in ("I", "I;16", "I;16B"):
            values = [v >> 8 for v in im.getdata()]
            px = [(v, v, v, 255) for v in values]
        else:
            px = list(im.convert("RGBA").getdata())
        flat = [(77 * on_white(r, a) + 150 * on_white(g, a) + 28 * on_white(b, a)) // 255 for r, g, b, a in px]
        return [flat[y * w:(y + 1) * w] for y in range(h)]
    rgba = im.convert("RGBA")
    w, h = rgba.size
    px = rgba.load()
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r, g, b, a = px[x, y]
            row.append(255 if a == 0 else (77 * r + 150 * g + 28 * b) // 255)
        rows.append(row)
    return rows


def row_bytes(w):
    rb = (w + 7) // 8
    return rb + (rb & 1)


def fitted_width(w, h, option):
    fw = option if option and option < w else w
    if row_bytes(fw) * h > 64000:
        e = w * 2000 // h
        k = max(1, int(e ** 0.5))
        while k * k > e:
            k -= 1
        while (k + 1) * (k + 1) <= e:
            k += 1
        fw = 16 * k
        if option and option < fw:
            fw = option
    return min(fw, w)


def scale(rows, nw):
    """Each output is the mean of the source area it covers, in units of
    1/nw column and 1/nh row: source column x spans [x nw, (x + 1) nw) and
    output column j spans [j w, (j + 1) w) on that scale."""
    h, w = len(rows), len(rows[0])
    nh = -(-nw * h // w)
    total = w * h

    def covers(n, size, k):
        lo, hi = k * size, (k + 1) * size
        return [(c, min(hi, (c + 1) * n) - max(lo, c * n)) for c in range(lo // n, min(size, hi // n + 1))
                if min(hi, (c + 1) * n) > max(lo, c * n)]

    columns = [covers(nw, w, j) for j in range(nw)]
    out = []
    for i in range(nh):
        ys = covers(nh, h, i)
        line = []
        for xs in columns:
            s = sum(wy * sum(wx * rows[y][x] for x, wx in xs) for y, wy in ys)
            line.append(s // total + (1 if 2 * (s % total) >= total else 0))
        out.append(line)
    return out


def trunc_div(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def dither(rows):
    h, w = len(rows), len(rows[0])
    below = {-2: 2, -1: 4, 0: 8, 1: 4, 2: 2}
    two_below = {-2: 1, -1: 2, 0: 4, 1: 2, 2: 1}

    def add(x, y, weight, e):
        if 0 <= x < w and 0 <= y < h:
            rows[y][x] = max(0, min(255, rows[y][x] + trunc_div(weight * e, 42)))

    for y in range(h):
        step = 1 if y % 2 else -1
        xs = range(w) if step == 1 else range(w - 1, -1, -1)
        for x in xs:
            s = rows[y][x]
            e = s - (255 if s >= 128 else 0)
            add(x + step, y, 8, e)
            add(x + 2 * step, y, 4, e)
            for d in range(-2, 3):
                add(x + d, y + 1, below[d], e)
                add(x + d, y + 2, two_below[d], e)


def bitmap(rows):
    h, w = len(rows), len(rows[0])
    rb = row_bytes(w)
    out = struct.pack(">HHHH8x", w, h, rb, 0)
    for row in rows:
        bits = [1 if v < 128 else 0 for v in row] + [1] * (8 * rb - w)
        out += bytes(int("".join(map(str, bits[8 * i:8 * i + 8])), 2) for i in range(rb))
    return out


def prefix(title, date, w, h):
    name = title.encode("latin-1")[:31]
    header = name + bytes(32 - len(name))
    header += struct.pack(">HHIIIIII4s4sIIH", 0, 0x0100, date, date, 0, 0, 0, 0, b"ZuTa", b"ZuTa", 0, 0, 6)
    offsets = [128, 192, 208, 216, 230, 250]
    for n, off in enumerate(offsets):
        header += struct.pack(">IB", off, 0) + bytes([n, 0, 0])
    header += bytes(2)
    fields = dict(recordSize=64, fixedWord=1, textLength=1, recordsPerGroup=8, textRecordCount=3,
                  textFormatFirst=3, textFormatCount=1, linkFirst=4, objectFirst=4, objectCount=1,
                  documentDate=date, pageCount=1, imageFirst=5, imageCount=1)
    record0 = struct.pack(">HH4s4sIHHHHHHHHIHHHHHHHHHHII", fields["recordSize"], fields["fixedWord"],
                          b"\x01\x00\x01\x00", b"ZuTa", fields["textLength"], fields["recordsPerGroup"],
                          fields["textRecordCount"], fields["textFormatFirst"], fields["textFormatCount"],
                          fields["linkFirst"], 0, fields["objectFirst"], fields["objectCount"],
                          fields["documentDate"], fields["pageCount"], 0, 0, 0, 0, 0, 0,
                          fields["imageFirst"], fields["imageCount"], 0, 0, 0)
    assert len(record0) == 64
    code_table = bytes.fromhex("04010003002438200000000 00C1FFDD2".replace(" ", ""))
    text = bytes.fromhex("0402000100000002")
    text_format = bytes.fromhex("0000000000010000000100030000")
    objects = bytes.fromhex("0000000000010000038000 0C0008".replace(" ", "")) + struct.pack(">HHH", w, h, 0)
    out = header + record0 + code_table + text + text_format + objects + b"\x02\x01"
    assert len(out) == 252, len(out)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("title")
    ap.add_argument("epoch", type=int)
    ap.add_argument("out")
    ap.add_argument("--width", type=int, default=0)
    ap.add_argument("--contrast", action="store_true")
    ap.add_argument("--dither", action="store_true")
    args = ap.parse_args()

    rows = grey_rows(args.image)
    bilevel = all(v in (0, 255) for row in rows for v in row)
    h, w = len(rows), len(rows[0])
    nw = fitted_width(w, h, args.width)
    if nw < w:
        rows = scale(rows, nw)
    if args.contrast and not bilevel:
        rows = [[CONTRAST[v] for v in row] for row in rows]
    if args.dither and not bilevel:
        dither(rows)
    date = args.epoch + 2082844800
    data = prefix(args.title, date, len(rows[0]), len(rows)) + bitmap(rows)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    sys.exit(main())
