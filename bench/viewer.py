#!/usr/bin/env python3
"""Times viewing a converted site's document against converting it.

Usage: bench/viewer.py [--build DIR] [--runs 3] [START_PAGE ...]

Each start page (default: the PostgreSQL manual installed under
/usr/share/doc, several hundred pages) is converted with norvoc32 following
every same-site link, with images; the document is then viewed with
norvoview three ways: as an HTML page, as text and as a summary. Reported:
pages, document size, the best wall time of --runs runs of the conversion
and of each view, and the ratio view / conversion, which must stay below 1
(the script exits 1 otherwise).

Builds nothing itself unless --build has no norvoc32 or norvoview: it then
configures a Release build there (default build-bench).
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import timed  # noqa: E402  (wall time and peak memory of one run)

DEFAULT_SITES = ["/usr/share/doc/postgresql-doc-15/html/index.html"]


def ensure_build(build):
    exes = [os.path.join(build, name) for name in ("norvoc32", "norvoview")]
    if not all(os.path.exists(e) for e in exes):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", build, "-j", "6", "--target", "norvoc32", "norvoview"])
    return exes


def best(argv, runs):
    return min(timed(argv, subprocess.DEVNULL)[0] for _ in range(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("sites", nargs="*", default=DEFAULT_SITES)
    args = ap.parse_args()
    convert, view = ensure_build(args.build)
    worst = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for start in args.sites:
            if not os.path.exists(start):
                print("skipped (not installed): %s" % start)
                continue
            doc = os.path.join(tmp, "site.pdb")
            t_convert = best([convert, "-y", "-Idef", start, doc], args.runs)
            info = subprocess.run([view, "--info", doc], capture_output=True, text=True, check=True).stdout
            pages = next(line.split(": ")[1] for line in info.splitlines() if line.startswith("Pages:"))
            print("%s: %s pages, document %.1f MB, conversion %.3f s" %
                  (start, pages, os.path.getsize(doc) / 1e6, t_convert))
            for name, extra in (("html", [os.path.join(tmp, "site.html")]), ("text", None), ("info", None)):
                argv = [view, doc] + extra if extra else [view, "--" + name, doc]
                t = best(argv, args.runs)
                worst = max(worst, t / t_convert)
                print("  view --%-4s %.3f s  (%.1f%% of the conversion)" % (name, t, 100 * t / t_convert))
    if worst >= 1.0:
        sys.exit("viewing cost more than converting")


if __name__ == "__main__":
    main()
