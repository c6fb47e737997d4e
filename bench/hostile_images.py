#!/usr/bin/env python3
"""Times tiny images that declare huge sizes, and their peak memory.

Usage: bench/hostile_images.py [--build DIR] [--runs 3] [--memory-mb N]

Builds a Release tree in --build (default build-bench) when the program is
missing. Writes three files and converts each with and without -Idef:

  a 154-byte 24-bit bitmap declaring 32000 x 32000 (100 bytes of pixels),
  an 800-byte GIF declaring 32000 x 32000 (its LZW data end at once),
  a 5 KB progressive JPEG whose frame header was changed to 23000 x 23000.

Each run's best wall time of --runs and its peak resident memory (GNU time)
are printed beside the goal, 2 s and 64 MB. --memory-mb sets NORVO_MEMORY_MB
for the runs (the console host's memory budget; 512 MB when unset). Exits 1
when a run misses the goal.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import ROOT, timed  # noqa: E402

MAGICK = "/usr/bin/convert"
GOAL_SECONDS = 2.0
GOAL_KB = 64 * 1024


def build(build_dir):
    exe = os.path.join(build_dir, "norvoc32")
    if not os.path.exists(exe):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", build_dir, "-j", "6", "--target", "norvoc32"])
    return exe


def bitmap(path):
    pixels = bytes(range(100))
    info = struct.pack("<IiiHHIIiiII", 40, 32000, 32000, 1, 24, 0, 0, 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    with open(path, "wb") as f:
        f.write(head + info + pixels)


def gif(path):
    table = bytes(v for i in range(256) for v in (i, (i * 7) & 255, (i * 13) & 255))
    head = b"GIF89a" + struct.pack("<HHBBB", 32000, 32000, 0xF7, 0, 0) + table
    desc = b"\x2c" + struct.pack("<HHHHB", 0, 0, 32000, 32000, 0)
    data = bytearray([8])
    left = 800 - len(head) - len(desc) - 1 - 2
    seed = 7
    while left > 1:
        n = min(255, left - 1)
        block = bytearray()
        for _ in range(n):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            block.append(seed >> 16 & 255)
        data += bytes([n]) + block
        left -= n + 1
    with open(path, "wb") as f:
        f.write(head + desc + bytes(data) + b"\0;")


def progressive_jpeg(path, work):
    source = os.path.join(work, "small.jpg")
    subprocess.check_call([MAGICK, "-size", "200x200", "-seed", "7", "plasma:fractal", "-interlace", "JPEG",
                           "-quality", "60", source])
    with open(source, "rb") as f:
        data = bytearray(f.read())
    sof = data.index(b"\xff\xc2")
    data[sof + 5:sof + 9] = struct.pack(">HH", 23000, 23000)
    with open(path, "wb") as f:
        f.write(bytes(data[:5000]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--memory-mb", type=int, default=0)
    args = ap.parse_args()
    exe = build(args.build)
    if args.memory_mb:
        os.environ["NORVO_MEMORY_MB"] = str(args.memory_mb)
    missed = False
    with tempfile.TemporaryDirectory() as work:
        files = [("bitmap.bmp", bitmap), ("screen.gif", gif),
                 ("progressive.jpg", lambda p: progressive_jpeg(p, work))]
        print("%-16s %6s %-6s %9s %10s  %s" % ("file", "bytes", "opts", "seconds", "peak MB", "goal"))
        for name, make in files:
            path = os.path.join(work, name)
            make(path)
            for options in ([], ["-Idef"]):
                out = os.path.join(work, "out.pdb")
                argv = [exe, "-y"] + options + [path, out]
                times, peak = [], 0
                for _ in range(args.runs):
                    # The exit status is 0 whether or not the image converted.
                    t, rss = timed(argv, subprocess.DEVNULL)
                    times.append(t)
                    peak = max(peak, rss)
                ok = min(times) < GOAL_SECONDS and peak < GOAL_KB
                missed = missed or not ok
                print("%-16s %6d %-6s %9.3f %10.1f  %s" % (name, os.path.getsize(path), " ".join(options) or "-",
                                                            min(times), peak / 1024, "met" if ok else "MISSED"))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
