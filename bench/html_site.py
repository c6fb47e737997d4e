#!/usr/bin/env python3
"""Times the conversion of a real HTML site with link following against the
conversion of the same bytes as one plain text file.

Usage: bench/html_site.py [--build DIR] [--manual DIR] [--copies 1,2,4] [--runs 3]

The site is a real manual installed on this machine (the PostgreSQL manual
by default, several hundred pages and tens of MB of HTML), copied N times
into a temporary folder under one start page that links to each copy's
index, so the site grows while its pages stay real. For each N the program
converts the start page with link following, and then one text file that
holds the bytes of every page that conversion loads, in load order (the
pages loaded are worked out by tests/site/check_site.py from the files).
Reported: pages, MB of HTML, the best wall time of --runs runs of each,
pages/s, MB/s, the ratio of the two times and the peak resident memory of
each run, read by GNU time (or, without it, by polling /proc).

Builds nothing itself unless DIR lacks the program: point --build at a
Release build (the default is build-bench, configured and built on demand).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "site"))
import check_site  # noqa: E402  (the page-list model of the site checks)

GNU_TIME = "/usr/bin/time"


def peak_by_polling(proc):
    """Peak VmHWM of a running child, read from /proc until it ends."""
    peak = 0
    while proc.poll() is None:
        try:
            with open("/proc/%d/status" % proc.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.005)
    return peak


def timed(argv):
    """Wall seconds and peak resident kilobytes of one run."""
    report = None
    if os.path.exists(GNU_TIME):
        report = tempfile.NamedTemporaryFile(mode="r", suffix=".rss")
        argv = [GNU_TIME, "-f", "%M", "-o", report.name] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    if report is None:
        peak = peak_by_polling(proc)
    out = proc.communicate()[0]
    elapsed = time.perf_counter() - start
    if proc.returncode != 0 or b"Conversion successfully completed." not in out:
        sys.exit("failed: %s\n%s" % (" ".join(argv), out[-500:].decode("latin-1")))
    if report is not None:
        peak = int(report.read().strip().splitlines()[-1])
        report.close()
    return elapsed, peak


def make_site(folder, manual, copies):
    """N copies of the manual under folder, and a start page linking to each."""
    links = []
    for i in range(copies):
        dest = os.path.join(folder, "copy%d" % i)
        shutil.copytree(manual, dest, symlinks=False)
        links.append('<li><a href="copy%d/index.html">Copy %d</a>' % (i, i))
    start = os.path.join(folder, "index.html")
    with open(start, "w") as f:
        f.write("<html><head><title>Site</title></head><body><h1>Site</h1><ul>%s</ul></body></html>\n"
                % "\n".join(links))
    return start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--manual", default="/usr/share/doc/postgresql-doc-15/html")
    ap.add_argument("--copies", default="1,2,4")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    exe = os.path.join(args.build, "norvoc32")
    if not os.path.exists(exe):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", args.build, "-j", "--target", "norvoc32"])
    if not os.path.isdir(args.manual):
        sys.exit("%s is missing (apt-get install postgresql-doc-15, or --manual DIR)" % args.manual)

    print("%6s %6s %8s %9s %9s %8s %7s %8s %9s %7s %9s" % (
        "copies", "pages", "HTML MB", "site s", "pages/s", "MB/s", "peak KB", "text s", "text MB/s",
        "ratio", "text KB"))
    for copies in [int(c) for c in args.copies.split(",")]:
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "site"))
            start = make_site(os.path.join(tmp, "site"), args.manual, copies)
            _, _, loaded = check_site.pages_in_load_order(start, None)
            text = os.path.join(tmp, "same-bytes.txt")
            with open(text, "wb") as out:
                for page in loaded:
                    with open(page.address, "rb") as f:
                        out.write(f.read())
            size = os.path.getsize(text) / (1024 * 1024)
            site, text_runs = [], []
            site_peak = text_peak = 0
            for _ in range(args.runs):
                t, rss = timed([exe, "-y", start, os.path.join(tmp, "site.pdb")])
                site.append(t)
                site_peak = max(site_peak, rss)
                t, rss = timed([exe, "-y", text, os.path.join(tmp, "text.pdb")])
                text_runs.append(t)
                text_peak = max(text_peak, rss)
            best, best_text = min(site), min(text_runs)
            print("%6d %6d %8.1f %9.3f %9.0f %8.2f %7d %8.3f %9.2f %7.2f %9d" % (
                copies, len(loaded), size, best, len(loaded) / best, size / best, site_peak, best_text,
                size / best_text, best / best_text, text_peak))


if __name__ == "__main__":
    main()
