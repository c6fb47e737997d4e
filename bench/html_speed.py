#!/usr/bin/env python3
"""MB/s of the HTML reader on real manuals, beside the text compressor.

Usage: bench/html_speed.py [--build DIR] [PAGE_DIR ...]

Builds a Release build of the engine in --build (default build-bench) when
needed, compiles bench/html_speed.cpp against it, and runs it on every HTML
page under the given folders (by default the manuals the test command
installs). The program holds the pages in memory behind a minimal host and
reports the best of three runs of: the lexer alone, the whole page parser,
and the text compressor on the same bytes.
"""
import argparse
import glob
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANUALS = [
    "/usr/share/doc/git-doc",
    "/usr/share/doc/sqlite3",
    "/usr/share/doc/postgresql-doc-15/html",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("dirs", nargs="*", default=MANUALS)
    args = ap.parse_args()

    subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release", "-DNORVO_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j", str(os.cpu_count() or 2), "--target", "norvo_engine"],
                   check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(args.build, "html_speed")
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT, os.path.join(ROOT, "bench", "html_speed.cpp"),
                    os.path.join(args.build, "libnorvo_engine.a"), "-o", program], check=True)

    pages = []
    for d in args.dirs:
        pages += sorted(p for p in glob.glob(os.path.join(d, "**", "*.htm*"), recursive=True) if os.path.isfile(p))
    if not pages:
        sys.exit("no pages found; install git-doc, sqlite3-doc and postgresql-doc-15, or name folders")
    if subprocess.run([program] + pages).returncode != 0:
        sys.exit(f"{program} failed")


if __name__ == "__main__":
    main()
