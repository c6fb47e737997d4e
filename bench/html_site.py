#!/usr/bin/env python3
"""Times the conversion of a real HTML site with link following.

Usage: bench/html_site.py [--build DIR] [--runs 3] [--copies 1,2] [--jobs 1,15]
                          [--options "-Idef"] [--peer DIR] [START_PAGE ...]

Each start page (default: the PostgreSQL and Git manuals installed under
/usr/share/doc, when present) is converted with norvoc32 following every
same-site link. The pages it loaded are read from its progress display; the
same pages, concatenated, are then converted as one plain text file (-T) for
comparison. Reported: pages, MB of HTML, the best wall time of --runs runs
of each conversion, pages/s, MB/s, the ratio to the plain text conversion,
and the peak resident memory of the HTML conversion.

With --jobs, each count of workers is timed in turn, and "vs first" is the
best time over the best time with the first count given (--jobs 1,15: the
share of the one-worker time that 15 workers take). --options adds options
to every conversion of the site. --peer times another build's norvoc32 the
same way, its runs taking turns with those of --build, so that both see the
same load: "peer s" is its best time, "vs peer" the ratio to it.

With --copies, the first start page's folder is copied N times (for each N
given) under a new start page that links to each copy, so the same real
pages make sites of growing size: the peak memory must not grow with them.

Builds nothing itself unless --build has no norvoc32: it then configures a
Release build there (default build-bench).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import job_counts, jobs_env, timed  # noqa: E402  (wall time and peak memory of one run)

DEFAULT_SITES = [
    "/usr/share/doc/postgresql-doc-15/html/index.html",
    "/usr/share/doc/git-doc/index.html",
]


def loaded_pages(progress):
    """The page names the progress display showed, in load order."""
    names = []
    for m in re.finditer(rb"(/[^\s\r]+?)\s+\d+%", progress):
        name = m.group(1).decode("latin-1")
        if os.path.isfile(name) and (not names or names[-1] != name):
            names.append(name)
    return names


def replicated_site(folder, start, copies):
    """copies copies of start's folder under folder, and a start page that
    links to the start page of each."""
    links = []
    for i in range(copies):
        shutil.copytree(os.path.dirname(start), os.path.join(folder, "copy%d" % i))
        links.append('<li><a href="copy%d/%s">Copy %d</a>' % (i, os.path.basename(start), i))
    page = os.path.join(folder, "index.html")
    with open(page, "w") as f:
        f.write("<html><body><h1>Copies</h1><ul>%s</ul></body></html>\n" % "\n".join(links))
    return page


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--copies", default="")
    ap.add_argument("--jobs", default="", help="NORVO_JOBS values to run the converter with, e.g. 1,15")
    ap.add_argument("--options", default="", help="options added to every conversion of the site")
    ap.add_argument("--peer", default="", help="a build folder whose norvoc32 is timed alongside")
    ap.add_argument("start", nargs="*")
    args = ap.parse_args()

    exe = os.path.join(args.build, "norvoc32")
    if not os.path.exists(exe):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", args.build, "-j", "--target", "norvoc32"])

    sites = args.start or [s for s in DEFAULT_SITES if os.path.exists(s)]
    keep = tempfile.TemporaryDirectory()
    if args.copies:
        sites = [replicated_site(tempfile.mkdtemp(prefix="copies%s-" % n, dir=keep.name), sites[0], int(n))
                 for n in args.copies.split(",")]
    extra = args.options.split()
    peer = os.path.join(args.peer, "norvoc32") if args.peer else ""
    print("%-50s %5s %6s %8s %8s %8s %8s %8s %7s %9s %8s %8s %8s" % (
        "start page", "jobs", "pages", "HTML MB", "html s", "text s", "pages/s", "MB/s", "ratio", "peak KB",
        "vs first", "peer s", "vs peer"))
    with tempfile.TemporaryDirectory() as tmp:
        for start in sites:
            dst = os.path.join(tmp, "site.pdb")
            with open(os.path.join(tmp, "progress"), "wb") as out:
                subprocess.check_call([exe, "-y"] + extra + [start, dst], stdin=subprocess.DEVNULL, stdout=out)
            pages = loaded_pages(open(os.path.join(tmp, "progress"), "rb").read())
            text = os.path.join(tmp, "pages.txt")
            with open(text, "wb") as out:
                for p in pages:
                    out.write(open(p, "rb").read())
            size = os.path.getsize(text)
            first = None
            for jobs in job_counts(args.jobs):
                html, peak = [], 0
                plain, others = [], []
                env = jobs_env(jobs)
                for _ in range(args.runs):
                    t, rss = timed([exe, "-y"] + extra + [start, dst], subprocess.DEVNULL, env)
                    html.append(t)
                    peak = max(peak, rss)
                    if peer:
                        others.append(timed([peer, "-y"] + extra + [start, dst], subprocess.DEVNULL, env)[0])
                    plain.append(
                        timed([exe, "-y", "-T", text, os.path.join(tmp, "text.pdb")], subprocess.DEVNULL, env)[0])
                best, base = min(html), min(plain)
                first = first or best
                mb = size / 1e6
                other = min(others) if others else 0.0
                print("%-50s %5s %6d %8.2f %8.3f %8.3f %8.0f %8.2f %7.2f %9d %8.2f %8.3f %8.2f" % (
                    start[-50:], jobs or "-", len(pages), mb, best, base, len(pages) / best, mb / best,
                    best / base, peak, best / first, other, best / other if other else 0.0))


if __name__ == "__main__":
    main()
