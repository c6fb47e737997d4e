#!/usr/bin/python3
"""Writes JPEG files with libjpeg's cjpeg and their reference luminance with
djpeg -grayscale -dct int, for the JPEG decoder tests.

Usage: jpeg_cases.py OUTDIR

For every case NAME the folder gets NAME.jpg and NAME.pgm (binary PGM), and
the file "cases" lists one NAME per line. Cases whose file cannot be written
by the tools here (a missing cjpeg option) are left out of the list. Also
written: arith.jpg and arith_prog.jpg, arithmetic-coded, without reference.
"""
import glob
import os
import random
import shutil
import subprocess
import sys

from PIL import Image, ImageDraw


def photo(width, height, seed, grey=False):
    """A picture with what photos have: gradients, edges, texture, noise."""
    rnd = random.Random(seed)
    im = Image.new("RGB", (width, height))
    px = im.load()
    for y in range(height):
        for x in range(width):
            px[x, y] = ((x * 255) // max(width - 1, 1), (y * 255) // max(height - 1, 1), ((x + y) * 7) % 256)
    draw = ImageDraw.Draw(im)
    for _ in range(max(2, width * height // 600)):
        x0, y0 = rnd.randrange(width), rnd.randrange(height)
        x1, y1 = x0 + rnd.randrange(1, max(2, width // 3)), y0 + rnd.randrange(1, max(2, height // 3))
        colour = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
        (draw.ellipse if rnd.random() < 0.5 else draw.rectangle)([x0, y0, x1, y1], fill=colour)
    for y in range(height):
        for x in range(width):
            r, g, b = px[x, y]
            n = rnd.randrange(-24, 25)
            px[x, y] = (min(255, max(0, r + n)), min(255, max(0, g - n)), min(255, max(0, b + n // 2)))
    return im.convert("L") if grey else im


def patch_component_ids(data, ids):
    """The JPEG with its frame and scan components renumbered in order."""
    out = bytearray(data)
    old = None
    i = 2
    while i + 4 <= len(out):
        if out[i] != 0xFF:
            break
        marker = out[i + 1]
        length = out[i + 2] << 8 | out[i + 3]
        body = i + 4
        if marker in (0xC0, 0xC1, 0xC2):
            nf = out[body + 5]
            old = [out[body + 6 + 3 * k] for k in range(nf)]
            for k in range(nf):
                out[body + 6 + 3 * k] = ids[k]
        elif marker == 0xDA:
            ns = out[body]
            for k in range(ns):
                out[body + 1 + 2 * k] = ids[old.index(out[body + 1 + 2 * k])]
            # Skip the entropy-coded data to the next marker.
            j = i + 2 + length
            while j + 1 < len(out) and not (out[j] == 0xFF and out[j + 1] not in (0x00,) and not 0xD0 <= out[j + 1] <= 0xD7):
                j += 1
            i = j
            continue
        elif marker == 0xD9:
            break
        i += 2 + length
    return bytes(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sources = {}
    for name, (w, h, grey) in {
        "photo": (96, 72, False), "odd": (45, 37, False), "w17h9": (17, 9, False), "w7h13": (7, 13, False),
        "w1h1": (1, 1, False), "grey": (61, 43, True), "wide": (250, 20, False),
    }.items():
        path = os.path.join(out, name + (".pgm" if grey else ".ppm"))
        photo(w, h, len(name), grey).save(path)
        sources[name] = path

    scripts = {
        # Sequential, one component per scan (non-interleaved).
        "noninterleaved": "0;\n1;\n2;\n",
        # Progressive with a DC scan per component and successive approximation.
        "separate_dc": "0: 0 0 0 1;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 5 0 2;\n0: 6 63 0 2;\n1: 1 63 0 0;\n"
                       "2: 1 63 0 0;\n0: 1 63 2 1;\n0: 1 63 1 0;\n0: 0 0 1 0;\n",
        # Progressive with the colour DC scans before the luminance's.
        "chroma_dc_first": "1: 0 0 0 0;\n2: 0 0 0 0;\n0: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n",
        # Progressive with the luminance complete after its first two scans.
        "luma_first": "0: 0 0 0 0;\n0: 1 63 0 0;\n1 2: 0 0 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n",
    }
    for name, text in scripts.items():
        with open(os.path.join(out, name + ".scans"), "w") as f:
            f.write(text)

    cases = []
    variants = [("base", []), ("prog", ["-progressive"])]
    for src in ("photo", "odd", "w17h9", "w7h13", "w1h1", "grey", "wide"):
        for tag, opts in variants:
            cases.append(("%s_%s" % (src, tag), src, opts))
            if src != "grey":
                cases.append(("%s_%s_grey" % (src, tag), src, opts + ["-grayscale"]))
            for s in ("1x1", "2x1", "2x2", "4x1", "1x2", "2x4"):
                if src in ("photo", "odd", "w17h9"):
                    cases.append(("%s_%s_s%s" % (src, tag, s), src, opts + ["-sample", s]))
    for q in (5, 10, 25, 50, 75, 90, 95, 100):
        cases.append(("photo_q%d" % q, "photo", ["-quality", str(q)]))
        cases.append(("odd_prog_q%d" % q, "odd", ["-progressive", "-quality", str(q)]))
    cases += [
        ("photo_opt", "photo", ["-optimize"]),
        ("odd_opt_s4x1", "odd", ["-optimize", "-sample", "4x1"]),
        ("photo_rst1", "photo", ["-restart", "1"]),
        ("odd_rst3b", "odd", ["-restart", "3B"]),
        ("wide_rst1b_s1x1", "wide", ["-restart", "1B", "-sample", "1x1"]),
        ("photo_prog_rst2b", "photo", ["-progressive", "-restart", "2B"]),
        ("odd_prog_rst1", "odd", ["-progressive", "-restart", "1", "-sample", "2x1"]),
        ("grey_rst1b", "grey", ["-restart", "1B"]),
        ("photo_q100_s1x1_opt", "photo", ["-quality", "100", "-sample", "1x1", "-optimize"]),
        ("odd_noninterleaved", "odd", ["-scans", os.path.join(out, "noninterleaved.scans")]),
        ("photo_noninterleaved_s1x1", "photo", ["-sample", "1x1", "-scans", os.path.join(out, "noninterleaved.scans")]),
        ("odd_separate_dc", "odd", ["-scans", os.path.join(out, "separate_dc.scans")]),
        ("photo_separate_dc_rst", "photo", ["-scans", os.path.join(out, "separate_dc.scans"), "-restart", "1B"]),
        ("photo_luma_first", "photo", ["-scans", os.path.join(out, "luma_first.scans")]),
        ("odd_chroma_dc_first", "odd", ["-scans", os.path.join(out, "chroma_dc_first.scans")]),
    ]

    # Arithmetic-coded files, which the decoder refuses (not in the list).
    for name, opts in (("arith", ["-arithmetic"]), ("arith_prog", ["-arithmetic", "-progressive"])):
        subprocess.run(["cjpeg"] + opts + ["-outfile", os.path.join(out, name + ".jpg"), sources["odd"]], check=True)

    listed = []
    for name, src, opts in cases:
        jpg = os.path.join(out, name + ".jpg")
        if subprocess.run(["cjpeg"] + opts + ["-outfile", jpg, sources[src]],
                          stderr=subprocess.DEVNULL).returncode != 0:
            continue
        listed.append(name)

    # Components numbered 0, 1, 2 (the luminance is still the first).
    for base in ("photo_base", "photo_prog"):
        with open(os.path.join(out, base + ".jpg"), "rb") as f:
            data = f.read()
        with open(os.path.join(out, base + "_ids012.jpg"), "wb") as f:
            f.write(patch_component_ids(data, [0, 1, 2]))
        listed.append(base + "_ids012")

    # JPEGs the system ships (the SQLite documentation's pictures and
    # charts, two progressive ones from the Node.js documentation).
    shipped = sorted(glob.glob("/usr/share/doc/sqlite3/images/*.jpg") + glob.glob("/usr/share/doc/nodejs/*.jpg"))
    for i, path in enumerate(shipped):
        shutil.copy(path, os.path.join(out, "shipped%d.jpg" % i))
        listed.append("shipped%d" % i)

    final = []
    for name in listed:
        jpg = os.path.join(out, name + ".jpg")
        pgm = os.path.join(out, name + ".pgm")
        if subprocess.run(["djpeg", "-grayscale", "-dct", "int", "-pnm", "-outfile", pgm, jpg],
                          stderr=subprocess.DEVNULL).returncode == 0:
            final.append(name)
    with open(os.path.join(out, "cases"), "w") as f:
        f.write("".join(n + "\n" for n in final))


if __name__ == "__main__":
    main()
