#!/usr/bin/python3
"""Times whole JPEG image conversions (-Idef) against djpeg -grayscale.

Usage: bench/jpeg_bench.py [--build DIR] [--size 5120x2880] [--runs 3] [--jobs 1,15]

Builds nothing itself unless DIR has no norvoc32 (the default is build-bench,
configured and built on demand as a Release build). A photo-like picture of
the given size is made (gradients, shapes, texture and noise), written by
cjpeg once as a baseline and once as a progressive JPEG, and each file is
converted with `norvoc32 -y -Idef` and decoded with `djpeg -grayscale` to
/dev/null in the same run. The best wall time of --runs runs of each is
reported, with the ratio and the converter's peak resident memory. With
--spill the converter runs with its address space limited so that large
blocks are refused and the progressive coefficient planes go to the spill
file.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import ROOT, job_counts, jobs_env, timed  # noqa: E402

from PIL import Image, ImageDraw, ImageFilter  # noqa: E402


def photo(path, width, height):
    """A large picture with photo-like content, fast enough to make."""
    small = Image.effect_noise((width // 16, height // 16), 64).convert("RGB")
    base = small.resize((width, height), Image.BICUBIC).filter(ImageFilter.GaussianBlur(3))
    draw = ImageDraw.Draw(base)
    for i in range(400):
        x, y = (i * 7919) % width, (i * 104729) % height
        r = 20 + (i * 31) % 200
        colour = ((i * 53) % 256, (i * 97) % 256, (i * 193) % 256)
        (draw.ellipse if i % 2 else draw.rectangle)([x, y, x + r, y + r * 2 // 3], fill=colour)
    noise = Image.effect_noise((width, height), 24).convert("RGB")
    Image.blend(base, noise, 0.25).save(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--size", default="5120x2880")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", default="", help="NORVO_JOBS values to run the converter with, e.g. 1,15")
    ap.add_argument("--spill", type=int, default=0, metavar="MB",
                    help="limit the converter's address space to this many MB")
    args = ap.parse_args()
    width, height = (int(v) for v in args.size.split("x"))

    exe = os.path.join(args.build, "norvoc32")
    if not os.path.exists(exe):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", args.build, "-j", "--target", "norvoc32"])

    print("%-12s %5s %9s %10s %10s %7s %12s" % ("file", "jobs", "bytes", "norvoc32 s", "djpeg s", "ratio",
                                                "peak RSS KB"))
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "big.ppm")
        photo(ppm, width, height)
        for kind, opts in (("baseline", []), ("progressive", ["-progressive"])):
            jpg = os.path.join(tmp, kind + ".jpg")
            subprocess.check_call(["cjpeg", "-quality", "85"] + opts + ["-outfile", jpg, ppm])
            argv = [exe, "-y", "-Idef", jpg, os.path.join(tmp, kind + ".pdb")]
            if args.spill:
                limit = args.spill * 1024 * 1024
                argv = ["/usr/bin/prlimit", "--as=%d" % limit] + argv
            for jobs in job_counts(args.jobs):
                ours, theirs, peak = [], [], 0
                for _ in range(args.runs):
                    t, rss = timed(argv, subprocess.DEVNULL, jobs_env(jobs))
                    ours.append(t)
                    peak = max(peak, rss)
                    theirs.append(
                        timed(["djpeg", "-grayscale", "-outfile", "/dev/null", jpg], subprocess.DEVNULL)[0])
                print("%-12s %5s %9d %10.3f %10.3f %7.2f %12d" % (kind, jobs or "-", os.path.getsize(jpg),
                                                               min(ours), min(theirs), min(ours) / min(theirs),
                                                               peak))


if __name__ == "__main__":
    main()
