#!/usr/bin/env python3
"""Times whole conversions of large texts against gzip -6 on the same input.

Usage: bench/bench.py [--build DIR] [--sizes 8,64] [--runs 3] [--jobs 1,15] [--peer EXE]

Builds nothing itself: point --build at a Release build of the project (the
default is build-bench, configured and built on demand). For each size (in
MB) a text is assembled from real prose on this machine (the change logs and
copyright files under /usr/share/doc), converted with norvoc32 and compressed
with gzip -6; the best wall time of --runs runs of each is reported, with the
ratio and the peak resident memory of the converter. --jobs runs the
converter once per listed NORVO_JOBS value (its worker threads); the default
is the machine's own count. --peer names another norvoc32 (an earlier
build) that is timed in the same runs, turn about with this one, so that
both see the same load; its best time and peak memory follow. The machine's
load averages are printed before and after, since a shared machine slows
the many-worker runs most.
"""
import argparse
import glob
import gzip
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def prose_corpus(limit):
    """Real text from the machine's documentation, at most limit bytes."""
    parts, total = [], 0
    files = sorted(glob.glob("/usr/share/doc/*/changelog*.gz")) + sorted(glob.glob("/usr/share/doc/*/copyright"))
    for path in files:
        try:
            data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        except OSError:
            continue
        parts.append(data)
        total += len(data)
        if total >= limit:
            break
    return b"".join(parts)


def make_input(path, megabytes, corpus):
    size = megabytes * 1024 * 1024
    with open(path, "wb") as out:
        written = 0
        while written < size:
            chunk = corpus[: size - written]
            out.write(chunk)
            written += len(chunk)


GNU_TIME = "/usr/bin/time"


def timed(argv, stdout, env=None):
    """Wall seconds and peak resident kilobytes of one run.

    The peak is read by GNU time when it is there: a child forked from this
    (large) Python process would otherwise count the pages it shared with it
    before exec.
    """
    report = None
    if os.path.exists(GNU_TIME):
        report = tempfile.NamedTemporaryFile(mode="r", suffix=".rss")
        argv = [GNU_TIME, "-f", "%M", "-o", report.name] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    peak = usage.ru_maxrss
    if report is not None:
        peak = int(report.read().strip().splitlines()[-1])
        report.close()
    return elapsed, peak


def job_counts(text):
    """The NORVO_JOBS values of a --jobs list; [""] (the default) when empty."""
    return [j.strip() for j in text.split(",") if j.strip()] or [""]


def jobs_env(jobs):
    """The environment of a converter run with that many workers ("" leaves it)."""
    env = dict(os.environ)
    env.pop("NORVO_JOBS", None)
    if jobs:
        env["NORVO_JOBS"] = jobs
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--sizes", default="8,64")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", default="")
    ap.add_argument("--peer", default="")
    args = ap.parse_args()

    exe = os.path.join(args.build, "norvoc32")
    if not os.path.exists(exe):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DNORVO_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", args.build, "-j", "--target", "norvoc32"])

    corpus = prose_corpus(80 * 1024 * 1024)
    print("corpus: %d bytes of documentation prose" % len(corpus))
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    peer_head = " %10s %7s %12s" % ("peer s", "ratio", "peer RSS KB") if args.peer else ""
    print("%6s %5s %10s %10s %7s %12s %12s %8s%s" % ("MB", "jobs", "norvoc32 s", "gzip -6 s", "ratio",
                                                     "peak RSS KB", "output B", "gzip B", peer_head))
    with tempfile.TemporaryDirectory() as tmp:
        for mb in [int(s) for s in args.sizes.split(",")]:
            src = os.path.join(tmp, "input%d.txt" % mb)
            dst = os.path.join(tmp, "output%d.pdb" % mb)
            make_input(src, mb, corpus)
            for jobs in job_counts(args.jobs):
                ours, theirs, peers, peak, peer_peak = [], [], [], 0, 0
                for _ in range(args.runs):
                    t, rss = timed([exe, "-y", src, dst], subprocess.DEVNULL, jobs_env(jobs))
                    ours.append(t)
                    peak = max(peak, rss)
                    if args.peer:
                        t, rss = timed([args.peer, "-y", src, dst + ".peer"], subprocess.DEVNULL, jobs_env(jobs))
                        peers.append(t)
                        peer_peak = max(peer_peak, rss)
                    with open(os.path.join(tmp, "gz"), "wb") as gz:
                        theirs.append(timed(["gzip", "-6", "-c", src], gz)[0])
                peer_columns = ""
                if args.peer:
                    peer_columns = " %10.3f %7.2f %12d" % (min(peers), min(peers) / min(theirs), peer_peak)
                print("%6d %5s %10.3f %10.3f %7.2f %12d %12d %8d%s" % (
                    mb, jobs or "-", min(ours), min(theirs), min(ours) / min(theirs), peak,
                    os.path.getsize(dst), os.path.getsize(os.path.join(tmp, "gz")), peer_columns))
    print("load average: %.2f %.2f %.2f" % os.getloadavg())

if __name__ == "__main__":
    main()
