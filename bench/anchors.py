#!/usr/bin/env python3
"""Whole conversions of pages with many named anchors and links to them.

Usage: bench/anchors.py [--build DIR] [--peer EXE] [--pairs 25000,100000,200000]
                        [--runs 3] [--keep DIR]

For each count N, a page is generated with N distinct anchors and N links
to them, half on the page itself (fragment-only references) and half from a
second page that the first links to, visiting the anchors in a scattered
order and naming some of them in another letter case. Three documents are
timed (best wall time of --runs runs, with the converter's peak resident
memory):

  many     the page above, converted with -d1;
  table    the same page and links, with every link naming one of the first
           4000 anchors: the lookup a page whose anchors all fit the in-memory
           table gets, the peer measured in the same run;
  peer     the many page converted by --peer (e.g. an older build), when
           given; its document must equal ours byte for byte.

--build defaults to build-bench (a Release build, configured and built on
demand).
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import timed  # noqa: E402  (wall time and peak memory of one run)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["SOURCE_DATE_EPOCH"] = "1700000000"  # documents carry their date: make runs comparable


def write_pages(folder, pairs, distinct):
    """a.htm: `pairs` anchors, then links to them, half local and half on
    b.htm; the links name anchor (k * 7919) mod distinct, every third one in
    upper case."""
    def name(i):
        return "sec%d" % i

    def target(k):
        i = (k * 7919) % distinct
        return name(i).upper() if k % 3 == 0 else name(i)

    local = pairs // 2
    with open(os.path.join(folder, "a.htm"), "w") as a:
        a.write("<html><head><title>Anchors</title></head><body>\n")
        a.write('<p><a href="b.htm">the other half</a></p>\n')
        for i in range(pairs):
            a.write('<p><a name="%s">%d</a> text</p>\n' % (name(i), i))
        for k in range(local):
            a.write('<a href="#%s">l%d</a>\n' % (target(k), k))
        a.write("</body></html>\n")
    with open(os.path.join(folder, "b.htm"), "w") as b:
        b.write("<html><body>\n")
        for k in range(local, pairs):
            b.write('<a href="a.htm#%s">r%d</a>\n' % (target(k), k))
        b.write("</body></html>\n")


def best(exe, folder, runs):
    source = os.path.join(folder, "a.htm")
    out = os.path.join(folder, "out-%d.pdb" % abs(hash(exe)))
    times, peak = [], 0
    for _ in range(runs):
        t, rss = timed([exe, "-y", "-d1", source, out], subprocess.DEVNULL)
        times.append(t)
        peak = max(peak, rss)
    with open(out, "rb") as f:
        return min(times), peak, f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--peer", help="another converter to time on the many page")
    ap.add_argument("--pairs", default="25000,100000,200000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", help="write the pages into this folder and keep them")
    args = ap.parse_args()

    exe = os.path.join(args.build, "norvoc32")
    if not os.path.exists(exe):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"], stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", args.build, "-j", "6", "--target", "norvoc32"],
                              stdout=subprocess.DEVNULL)

    print("%8s %8s %10s %10s %10s %8s %10s" % ("pairs", "page", "many s", "table s", "peer s", "same",
                                             "peak KB"))
    with tempfile.TemporaryDirectory() as tmp:
        for pairs in [int(s) for s in args.pairs.split(",")]:
            base = args.keep or tmp
            many = os.path.join(base, "many%d" % pairs)
            table = os.path.join(base, "table%d" % pairs)
            for folder, distinct in ((many, pairs), (table, min(pairs, 4000))):
                os.makedirs(folder, exist_ok=True)
                write_pages(folder, pairs, distinct)
            t_many, peak, doc = best(exe, many, args.runs)
            t_table, _, _ = best(exe, table, args.runs)
            t_peer, same = float("nan"), "-"
            if args.peer:
                t_peer, _, peer_doc = best(args.peer, many, 1)
                same = "yes" if peer_doc == doc else "NO"
            size = os.path.getsize(os.path.join(many, "a.htm")) // 1024
            print("%8d %7dK %10.3f %10.3f %10.3f %8s %10d" % (pairs, size, t_many, t_table, t_peer, same, peak))
            if same == "NO":
                sys.exit("the documents differ")


if __name__ == "__main__":
    main()
