#!/usr/bin/python3
"""Writes BMP, GIF and PNG files with third-party tools (ImageMagick, netpbm,
giflib, PIL) and a few hand-built ones into a folder, and for each the grey
samples an independent decoder reads from it: PIL, or ImageMagick for the
hand-built RLE4 bitmaps, whose deltas and odd absolute runs PIL mis-reads.

Usage: sample_images.py OUTDIR

For every image NAME it writes NAME and NAME.grey: the width and height as
two little-endian 32-bit numbers, then width x height samples, top row first,
each (77 red + 150 green + 28 blue) // 255 of the pixel's colour, 255 for the
transparent index of a GIF. A BMP or PNG pixel with alpha a is first
composited onto white, each channel c becoming (c a + 255 (255 - a) + 127) // 255;
16-bit PNG channels count by their high byte. A GIF's samples are those of its first image,
without the logical screen around it. manifest.txt lists the names.

Exit status 77 (with the reason on stderr) when a tool or PIL is missing.
"""
import os
import random
import struct
import subprocess
import sys

CONVERT = "/usr/bin/convert"
TOOLS = [CONVERT, "/usr/bin/ppmtobmp", "/usr/bin/pnmquant", "/usr/bin/pamtogif", "/usr/bin/ppmtopgm",
         "/usr/bin/pgmtopbm", "/usr/bin/gifbuild", "/usr/bin/giftool", "/usr/bin/pnmtopng"]


def missing(reason):
    sys.stderr.write("missing: %s\n" % reason)
    sys.exit(77)


try:
    from PIL import Image
except ImportError:
    missing("python3 PIL")
for tool in TOOLS:
    if not os.access(tool, os.X_OK):
        missing(tool)

out = sys.argv[1]
names = []
by_magick = set()  # read by ImageMagick instead of PIL


def run(args, stdin=None, stdout=None):
    subprocess.run(args, check=True, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)


def path(name):
    return os.path.join(out, name)


def magick(name, size, *args):
    """ImageMagick's rose picture at SIZE, written as NAME ("FORMAT:file" or "file")."""
    run([CONVERT, "rose:", "-resize", size + "!"] + list(args) + [name_arg(name)])
    names.append(strip(name))


def name_arg(name):
    # "BMP3:file" keeps its prefix; the file lies in the output folder
    if ":" in name:
        prefix, file = name.split(":", 1)
        return prefix + ":" + path(file)
    return path(name)


def strip(name):
    return name.split(":", 1)[1] if ":" in name else name


def pipe(name, commands):
    """Runs a shell-free pipeline of argument lists, the last one writing NAME."""
    data = None
    for args in commands:
        data = subprocess.run(args, check=True, input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout
    with open(path(name), "wb") as f:
        f.write(data)
    names.append(name)


def rose_ppm(size):
    return subprocess.run([CONVERT, "rose:", "-resize", size + "!", "ppm:-"], check=True,
                          stdout=subprocess.PIPE).stdout


def grey(r, g, b):
    return (77 * r + 150 * g + 28 * b) // 255


def on_white(c, a):
    return (c * a + 255 * (255 - a) + 127) // 255


def composited_grey(im):
    """The samples of a BMP or PNG image as PIL reads it, alpha composited onto white."""
    if im.mode in ("I", "I;16", "I;16B"):  # 16-bit grey: its high byte
        trans = im.info.get("transparency")
        px = [(v >> 8, v >> 8, v >> 8, 0 if v == trans else 255) for v in im.getdata()]
    else:
        px = list(im.convert("RGBA").getdata())
    return bytes(grey(on_white(r, a), on_white(g, a), on_white(b, a)) for r, g, b, a in px)


def reference(name):
    if name in by_magick:
        size = subprocess.run([CONVERT, path(name), "-format", "%w %h", "info:"], check=True,
                              stdout=subprocess.PIPE).stdout.split()
        w, h = int(size[0]), int(size[1])
        rgb = subprocess.run([CONVERT, path(name), "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
        samples = bytes(grey(*rgb[i:i + 3]) for i in range(0, 3 * w * h, 3))
        with open(path(name) + ".grey", "wb") as f:
            f.write(struct.pack("<II", w, h) + samples)
        return
    im = Image.open(path(name))
    if im.format in ("BMP", "PNG"):
        w, h = im.size
        with open(path(name) + ".grey", "wb") as f:
            f.write(struct.pack("<II", w, h) + composited_grey(im))
        return
    transparent = None
    if im.format == "GIF":
        x0, y0, x1, y1 = im.tile[0][1]
        transparent = im.info.get("transparency")
        im.load()
        im = im.crop((x0, y0, x1, y1))
    w, h = im.size
    rgb = list(im.convert("RGB").getdata())
    idx = list(im.getdata()) if im.mode == "P" else None
    samples = bytearray()
    for i, (r, g, b) in enumerate(rgb):
        if transparent is not None and idx is not None and idx[i] == transparent:
            samples.append(255)
        else:
            samples.append(grey(r, g, b))
    with open(path(name) + ".grey", "wb") as f:
        f.write(struct.pack("<II", w, h) + bytes(samples))


# ---- hand-built files the tools do not write ------------------------------

def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<I", v)


def rle4_bitmap(name, w, h, palette, runs):
    """A 4-bit run-length bitmap from a list of byte strings (the RLE data)."""
    data = b"".join(runs)
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    offset = 54 + len(table)
    info = le32(40) + le32(w) + le32(h) + le16(1) + le16(4) + le32(2) + le32(len(data)) + le32(2835) * 2 \
        + le32(len(palette)) + le32(0)
    head = b"BM" + le32(offset + len(data)) + le32(0) + le32(offset)
    with open(path(name), "wb") as f:
        f.write(head + info + table + data)
    names.append(name)


def lzw_codes(indexes, min_bits, clear_when_full):
    """LZW codes and their widths for the indexes. When the table is full it
    is either cleared or kept, full and at 12 bits, to the end."""
    clear = 1 << min_bits
    fresh = lambda: {bytes([j]): j for j in range(clear)}
    codes, widths = [clear], [min_bits + 1]
    table, nxt, bits = fresh(), clear + 2, min_bits + 1

    def emit(code):
        # The decoder adds each entry one code later than the encoder, so it
        # widens its codes once its next free entry, nxt - 1 here, is 2^bits.
        nonlocal nxt, bits
        codes.append(code)
        widths.append(bits)
        if nxt < 4096:
            nxt += 1
        if nxt - 1 == (1 << bits) and bits < 12:
            bits += 1

    cur = b""
    for i in indexes:
        s = cur + bytes([i])
        if s in table:
            cur = s
            continue
        full = nxt == 4096
        if not full:
            table[s] = nxt
        emit(table[cur])
        if full and clear_when_full:
            codes.append(clear)
            widths.append(bits)
            table, nxt, bits = fresh(), clear + 2, min_bits + 1
        cur = bytes([i])
    emit(table[cur])
    codes.append(clear + 1)
    widths.append(bits)
    return codes, widths


def pack_codes(codes, widths, min_bits):
    acc = nbits = 0
    raw = bytearray()
    for c, k in zip(codes, widths):
        acc |= c << nbits
        nbits += k
        while nbits >= 8:
            raw.append(acc & 255)
            acc >>= 8
            nbits -= 8
    if nbits:
        raw.append(acc & 255)
    blocks = bytearray([min_bits])
    for i in range(0, len(raw), 255):
        chunk = raw[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def lzw_gif(name, w, h, palette, indexes, clear_when_full):
    bits = (len(palette) - 1).bit_length()
    table = b"".join(bytes(c) for c in palette)
    codes, widths = lzw_codes(indexes, max(bits, 2), clear_when_full)
    head = b"GIF89a" + le16(w) + le16(h) + bytes((0x80 | (bits - 1), 0, 0)) + table
    desc = b"\x2c" + le16(0) + le16(0) + le16(w) + le16(h) + b"\0"
    with open(path(name), "wb") as f:
        f.write(head + desc + pack_codes(codes, widths, max(bits, 2)) + b"\x3b")
    names.append(name)


ALPHA = ["-alpha", "set", "-channel", "A", "-fx", "(i+j)/(w+h)", "+channel"]


def pil_saved(name, size, mode, **save):
    """ImageMagick's rose at SIZE in a PIL mode, saved by PIL."""
    w, h = (int(v) for v in size.split("x"))
    im = Image.open(__import__("io").BytesIO(rose_ppm(size))).convert("RGB")
    if mode in ("LA", "RGBA"):
        base = im.convert(mode[:-1])
        alpha = Image.new("L", (w, h))
        alpha.putdata([(x * 255 // max(1, w - 1) + y * 37) % 256 for y in range(h) for x in range(w)])
        base.putalpha(alpha)
        im = base
    elif mode == "I;16":  # low bytes that differ from the high ones
        grey_bytes = b"".join(struct.pack("<H", v * 256 + (v * 7 & 255)) for v in im.convert("L").getdata())
        im = Image.frombytes("I;16", (w, h), grey_bytes)
    elif mode == "P":
        im = im.convert("P", palette=Image.ADAPTIVE, colors=50)
    else:
        im = im.convert(mode)
    im.save(path(name), **save)
    names.append(name)


def top_down(source, name):
    """An uncompressed bottom-up bitmap turned top-down: rows reversed, height negated."""
    with open(path(source), "rb") as f:
        d = bytearray(f.read())
    assert struct.unpack("<I", d[30:34])[0] in (0, 3), source
    off, width, height, bits = struct.unpack("<I", d[10:14])[0], *struct.unpack("<iiHH", d[18:30])[:2], \
        struct.unpack("<H", d[28:30])[0]
    stride = (width * bits + 31) // 32 * 4
    rows = [d[off + k * stride:off + (k + 1) * stride] for k in range(height)]
    d[off:off + stride * height] = b"".join(reversed(rows))
    d[22:26] = struct.pack("<i", -height)
    with open(path(name), "wb") as f:
        f.write(bytes(d))
    names.append(name)


def new_kinds(s, t):
    """Bitmaps of 16 and 32 bits, OS/2 and top-down ones, and PNGs of every
    colour type and depth, plain and interlaced, at SIZE s (tag t)."""
    magick("BMP:im_bmp_565_%s.bmp" % t, s, "-define", "bmp:subtype=RGB565")
    magick("BMP:im_bmp_555_%s.bmp" % t, s, "-define", "bmp:subtype=RGB555")
    magick("BMP:im_bmp_argb_%s.bmp" % t, s, *ALPHA, "-type", "TrueColorAlpha")
    magick("BMP2:im_bmp2_24_%s.bmp" % t, s)
    magick("BMP2:im_bmp2_8_%s.bmp" % t, s, "-colors", "100", "-type", "Palette")
    ppm = rose_ppm(s)
    for bpp, pre in (("24", []), ("8", [["/usr/bin/pnmquant", "200"]]), ("4", [["/usr/bin/pnmquant", "16"]]),
                     ("1", [["/usr/bin/ppmtopgm"], ["/usr/bin/pgmtopbm"]])):
        name = "pbm_os2_%s_%s.bmp" % (bpp, t)
        data = ppm
        for args in pre + [["/usr/bin/ppmtobmp", "-os2", "-bpp", bpp]]:
            data = subprocess.run(args, check=True, input=data, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout
        with open(path(name), "wb") as f:
            f.write(data)
        names.append(name)
    pil_saved("pil_32_%s.bmp" % t, s, "RGBA")
    top_down("pbm_24_%s.bmp" % t, "own_topdown_24_%s.bmp" % t)
    top_down("pbm_8_%s.bmp" % t, "own_topdown_8_%s.bmp" % t)
    top_down("im_bmp_argb_%s.bmp" % t, "own_topdown_argb_%s.bmp" % t)
    # PNG: ImageMagick
    magick("PNG8:im_png8_%s.png" % t, s)
    magick("PNG8:im_png8_trns_%s.png" % t, s, "-fuzz", "15%", "-transparent", "rgb(200,60,50)")
    magick("PNG24:im_png24_%s.png" % t, s)
    magick("PNG32:im_png32_%s.png" % t, s, *ALPHA)
    magick("PNG48:im_png48_%s.png" % t, s)
    magick("PNG64:im_png64_%s.png" % t, s, *ALPHA)
    for depth in ("1", "2", "4", "8", "16"):
        magick("im_grey%s_%s.png" % (depth, t), s, "-colorspace", "Gray", "-depth", depth,
               "-define", "png:color-type=0", "-define", "png:bit-depth=" + depth)
    for depth in ("8", "16"):
        magick("im_greyalpha%s_%s.png" % (depth, t), s, "-colorspace", "Gray", *ALPHA, "-depth", depth,
               "-define", "png:color-type=4", "-define", "png:bit-depth=" + depth)
    for depth in ("1", "2", "4"):
        magick("im_pal%s_%s.png" % (depth, t), s, "-colors", str(1 << int(depth)), "-depth", depth,
               "-define", "png:color-type=3", "-define", "png:bit-depth=" + depth)
    magick("PNG8:im_adam7_png8_%s.png" % t, s, "-interlace", "PNG")
    magick("PNG24:im_adam7_png24_%s.png" % t, s, "-interlace", "PNG")
    magick("PNG64:im_adam7_png64_%s.png" % t, s, *ALPHA, "-interlace", "PNG")
    magick("im_adam7_grey2_%s.png" % t, s, "-colorspace", "Gray", "-depth", "2", "-interlace", "PNG",
           "-define", "png:color-type=0", "-define", "png:bit-depth=2")
    # PNG: netpbm
    for label, pre, extra in (("rgb", [], []), ("adam7", [], ["-interlace"]),
                              ("grey", [["/usr/bin/ppmtopgm"]], []),
                              ("bw", [["/usr/bin/ppmtopgm"], ["/usr/bin/pgmtopbm"]], []),
                              ("trns", [["/usr/bin/pnmquant", "8"]], ["-transparent=red"])):
        name = "pbm_%s_%s.png" % (label, t)
        data = ppm
        for args in pre + [["/usr/bin/pnmtopng"] + extra]:
            data = subprocess.run(args, check=True, input=data, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout
        with open(path(name), "wb") as f:
            f.write(data)
        names.append(name)
    pipe("pbm_16_%s.png" % t, [[CONVERT, "rose:", "-resize", s + "!", "-depth", "16", "ppm:-"],
                               ["/usr/bin/pnmtopng"]])
    # PNG: PIL
    for mode in ("1", "L", "LA", "P", "RGB", "RGBA", "I;16"):
        pil_saved("pil_%s_%s.png" % (mode.replace(";", ""), t), s, mode)
    pil_saved("pil_Ptrns_%s.png" % t, s, "P", transparency=3)


def main():
    os.makedirs(out, exist_ok=True)
    sizes = ["1x1", "3x5", "17x9", "70x46"]
    for s in sizes:
        t = s.replace("x", "_")
        # ImageMagick: 40-byte headers (BMP3) and the 108/124-byte ones (BMP)
        for fmt in ("BMP3", "BMP"):
            f = fmt.lower()
            magick("%s:im_%s_24_%s.bmp" % (fmt, f, t), s, "-type", "TrueColor")
            magick("%s:im_%s_8_%s.bmp" % (fmt, f, t), s, "-colors", "200", "-type", "Palette")
            magick("%s:im_%s_rle8_%s.bmp" % (fmt, f, t), s, "-colors", "200", "-compress", "RLE")
            magick("%s:im_%s_4_%s.bmp" % (fmt, f, t), s, "-colors", "16")
            magick("%s:im_%s_1_%s.bmp" % (fmt, f, t), s, "-monochrome")
            magick("%s:im_%s_2col_%s.bmp" % (fmt, f, t), s, "-colors", "2")
            magick("%s:im_%s_grey_%s.bmp" % (fmt, f, t), s, "-colorspace", "Gray", "-type", "Grayscale")
        # netpbm
        ppm = rose_ppm(s)
        for bpp, pre in (("24", []), ("8", [["/usr/bin/pnmquant", "200"]]), ("4", [["/usr/bin/pnmquant", "16"]]),
                         ("1", [["/usr/bin/ppmtopgm"], ["/usr/bin/pgmtopbm"]])):
            name = "pbm_%s_%s.bmp" % (bpp, t)
            data = ppm
            for args in pre + [["/usr/bin/ppmtobmp", "-bpp", bpp]]:
                data = subprocess.run(args, check=True, input=data, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL).stdout
            with open(path(name), "wb") as f:
                f.write(data)
            names.append(name)
        # GIF: ImageMagick, netpbm, giflib
        magick("im_%s.gif" % t, s)
        magick("im_4col_%s.gif" % t, s, "-colors", "4")
        magick("im_2col_%s.gif" % t, s, "-colors", "2")
        magick("im_grey_%s.gif" % t, s, "-colorspace", "Gray")
        magick("im_interlaced_%s.gif" % t, s, "-interlace", "GIF")
        magick("im_transparent_%s.gif" % t, s, "-fuzz", "15%", "-transparent", "rgb(200,60,50)")
        run([CONVERT, "-delay", "10", "(", "rose:", "-resize", s + "!", ")", "(", "rose:", "-resize", s + "!",
             "-negate", "-flip", ")", path("im_animated_%s.gif" % t)])
        names.append("im_animated_%s.gif" % t)
        pipe("pbm_%s.gif" % t, [[CONVERT, "rose:", "-resize", s + "!", "ppm:-"], ["/usr/bin/pnmquant", "256"],
                                ["/usr/bin/pamtogif"]])
        pipe("pbm_interlaced_%s.gif" % t, [[CONVERT, "rose:", "-resize", s + "!", "ppm:-"],
                                           ["/usr/bin/pnmquant", "64"], ["/usr/bin/pamtogif", "-interlace"]])
        pipe("gt_interlaced_%s.gif" % t, [[CONVERT, "rose:", "-resize", s + "!", "gif:-"],
                                          ["/usr/bin/giftool", "-i", "1"]])
        pipe("pbm_transparent_%s.gif" % t, [[CONVERT, "rose:", "-resize", s + "!", "ppm:-"],
                                            ["/usr/bin/pnmquant", "8"], ["/usr/bin/pamtogif", "-transparent=red"]])
        new_kinds(s, t)
    # interlaced heights whose passes are partly empty
    for s in ("7x1", "5x2", "4x3", "6x5", "17x10", "9x17"):
        t = s.replace("x", "_")
        magick("im_interlaced_%s.gif" % t, s, "-interlace", "GIF")
    # large enough for the code table to fill and be cleared
    magick("BMP3:im_bmp3_rle8_300_200.bmp", "300x200", "-colors", "256", "-compress", "RLE")
    magick("im_300_200.gif", "300x200")
    magick("im_interlaced_300_200.gif", "300x200", "-interlace", "GIF")
    pipe("pbm_300_200.gif", [[CONVERT, "rose:", "-resize", "300x200!", "ppm:-"], ["/usr/bin/pnmquant", "256"],
                             ["/usr/bin/pamtogif"]])
    # giflib: local colour tables, an image smaller than the screen and set in
    # it, interlacing, transparency, a second image
    spec = """screen width 12
screen height 9
screen colors 4
screen background 0
screen map
  rgb 0 0 0 is a
  rgb 255 255 255 is b
  rgb 255 0 0 is c
  rgb 0 0 255 is d
end
graphics control
  disposal mode 0
  transparent index 2
end
image
image left 3
image top 2
image interlaced
image map
  rgb 10 200 30 is A
  rgb 90 90 90 is B
  rgb 250 250 0 is C
  rgb 0 0 0 is D
  rgb 1 2 3 is E
  rgb 255 255 255 is F
  rgb 100 0 100 is G
  rgb 0 120 120 is H
end
image bits 7 by 6
ABCDEFG
BCDEFGH
CCCCCCC
HGFEDCB
AAAABBB
HHHHHHH
image
image bits 12 by 9
aaaaaaaaaaaa
bbbbbbbbbbbb
cccccccccccc
dddddddddddd
abababababab
cdcdcdcdcdcd
aaaaaaaaaaaa
bbbbbbbbbbbb
cccccccccccc
"""
    gif = subprocess.run(["/usr/bin/gifbuild"], input=spec.encode(), check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    with open(path("gb_local_interlaced.gif"), "wb") as f:
        f.write(gif)
    names.append("gb_local_interlaced.gif")
    # hand-built: RLE4 with runs, absolute runs, a delta and rows ended early
    pal = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128), (10, 20, 30),
           (200, 100, 50), (1, 1, 1), (250, 250, 250), (60, 60, 200), (33, 66, 99), (17, 17, 17), (0, 90, 0),
           (90, 0, 0), (5, 250, 5)]
    # (these two are read by ImageMagick: the Debian PIL mis-reads RLE4 deltas
    # and odd absolute runs)
    rle4_bitmap("own_rle4_11_6.bmp", 11, 6, pal, [
        b"\x05\x12\x06\x34\x00\x00",                # row 5: runs 1 2 1 2 1, 3 4 3 4 3 4
        b"\x00\x05\x56\x78\x90\x00\x00\x00",        # row 4: absolute 5 6 7 8 9, padding, end of line
        b"\x00\x03\xab\xc0\x03\xde\x00\x00",        # row 3: absolute a b c, run d e d
        b"\x00\x02\x04\x01\x02\xff",                # delta 4 right, 1 up (row 2 left alone), run f f
        b"\x00\x00\x0b\x11",                        # row 1 done; row 0: eleven 1s
        b"\x00\x01"])
    rle4_bitmap("own_rle4_7_3.bmp", 7, 3, pal[:9], [
        b"\x07\x87\x00\x00",                        # index 8 is the last of the nine entries
        b"\x00\x07\x12\x34\x56\x70\x00\x00",
        b"\x07\x21\x00\x01"])
    by_magick.update(("own_rle4_11_6.bmp", "own_rle4_7_3.bmp"))
    # hand-built GIFs: the code table fills and stays full at 12 bits, or is
    # cleared when full; long runs give KwKwK codes
    rnd = random.Random(7)
    pal256 = [((i * 37) % 256, (i * 91) % 256, (i * 13) % 256) for i in range(256)]
    noisy = [rnd.randrange(256) if rnd.random() < 0.7 else 3 for _ in range(120 * 90)]
    lzw_gif("own_full_table_120_90.gif", 120, 90, pal256, noisy, False)
    lzw_gif("own_cleared_table_120_90.gif", 120, 90, pal256, noisy, True)
    runs = [(x // 7 + y // 3) % 4 for y in range(40) for x in range(33)]
    lzw_gif("own_runs_33_40.gif", 33, 40, [(0, 0, 0), (255, 255, 255), (90, 40, 200), (7, 7, 7)], runs, False)
    lzw_gif("own_solid_64_64.gif", 64, 64, [(0, 0, 0), (255, 255, 255)], [1] * (64 * 64), False)

    for name in names:
        reference(name)
    with open(path("manifest.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


main()
