#!/usr/bin/env python3
"""Times image conversions with -Idef against ImageMagick doing the same job.

Usage: bench/images.py [--build DIR] [--runs 3]

Builds a Release tree in --build (default build-bench) when the programs are
missing. Writes a 2560 x 1600 24-bit BMP and a 256-colour GIF of that size
(ImageMagick's plasma, fixed seed), converts each with "norvoc32 -Idef" and
with "convert SRC -colorspace Gray -resize 156x -dither FloydSteinberg
-monochrome OUT.pbm", and reports the best wall time of --runs runs of each,
the ratio and the converter's peak resident memory. Then a 4000 x 3000 BMP
is converted twice: normally, and with every memory block of 64 KB or more
refused (norvo_spill_convert), so that its raster lives in the spill file.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import ROOT, timed  # noqa: E402

MAGICK = "/usr/bin/convert"


def build(build_dir):
    exe = os.path.join(build_dir, "norvoc32")
    spill = os.path.join(build_dir, "norvo_spill_convert")
    if not (os.path.exists(exe) and os.path.exists(spill)):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", build_dir, "-j", "--target", "norvoc32",
                               "norvo_spill_convert"])
    return exe, spill


def make_image(path, size, extra):
    subprocess.check_call([MAGICK, "-size", size, "-seed", "7", "plasma:fractal", "-blur", "0x1"] + extra +
                          [path])


def best(argv, runs):
    times, peak = [], 0
    for _ in range(runs):
        t, rss = timed(argv, subprocess.DEVNULL)
        times.append(t)
        peak = max(peak, rss)
    return min(times), peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    exe, spill = build(args.build)

    with tempfile.TemporaryDirectory() as tmp:
        images = [
            ("2560x1600 24-bit BMP", "big.bmp", "BMP3:", ["-type", "TrueColor"]),
            ("2560x1600 256-colour GIF", "big.gif", "", ["-colors", "256"]),
        ]
        print("%-28s %11s %11s %7s %12s" % ("image", "norvoc32 s", "convert s", "ratio", "peak RSS KB"))
        for label, name, prefix, extra in images:
            src = os.path.join(tmp, name)
            make_image(prefix + src, "2560x1600", extra)
            dst = os.path.join(tmp, name + ".pdb")
            ours, peak = best([exe, "-y", "-Idef", src, dst], args.runs)
            theirs, _ = best([MAGICK, src, "-colorspace", "Gray", "-resize", "156x", "-dither",
                              "FloydSteinberg", "-monochrome", os.path.join(tmp, "out.pbm")], args.runs)
            print("%-28s %11.3f %11.3f %7.2f %12d" % (label, ours, theirs, ours / theirs, peak))

        src = os.path.join(tmp, "huge.bmp")
        make_image("BMP3:" + src, "4000x3000", ["-type", "TrueColor"])
        dst = os.path.join(tmp, "huge.pdb")
        normal, normal_peak = best([exe, "-y", "-Idef", src, dst], args.runs)
        spilled, spilled_peak = best([spill, src, dst], args.runs)
        print("%-28s %11.3f %11s %7s %12d" % ("4000x3000 BMP in memory", normal, "", "", normal_peak))
        print("%-28s %11.3f %11s %7.2f %12d" % ("4000x3000 BMP spilled", spilled, "", spilled / normal,
                                                spilled_peak))


if __name__ == "__main__":
    main()
