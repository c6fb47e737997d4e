#!/usr/bin/env python3
"""Times a 1,000-page EPUB against the same XHTML files converted as a site.

Usage: bench/epub_bench.py [--build DIR] [--runs 5] [--pages 1000]

The book's spine is a contents page (also its navigation document, whose
toc lists every chapter) and the chapters, each about 3 KB of prose with a
heading, a link to the next chapter and one to a heading of another. The
site is the same files in a folder, started at the contents page, whose
links reach every chapter at depth 1: both conversions parse the same
pages. Reported: the best wall time of --runs runs of each, their ratio
(the book may cost at most 1.5 times the site), and the peak memory.
"""
import argparse
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import timed  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = ("the quick reader turns each page of the long book while the lamp burns low and "
         "outside the rain keeps falling on the old roofs of the quiet town").split()


def page(title, body):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
            'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>%s</title></head><body>%s</body></html>'
            % (title, body))


def chapters(n):
    files = {}
    toc = "".join('<li><a href="c%04d.xhtml">Chapter %d</a></li>' % (i, i) for i in range(n))
    files["index.xhtml"] = page("Contents", '<nav epub:type="toc"><h1>Contents</h1><ol>%s</ol></nav>' % toc)
    for i in range(n):
        prose = []
        for p in range(6):
            prose.append("<p>" + " ".join(WORDS[(i * 7 + p * 3 + k) % len(WORDS)] for k in range(80)) + "</p>")
        body = ('<h1 id="h%d">Chapter %d</h1>%s<p><a href="c%04d.xhtml">next</a> '
                '<a href="c%04d.xhtml#h%d">elsewhere</a></p>'
                % (i, i, "".join(prose), (i + 1) % n, (i * 37) % n, (i * 37) % n))
        files["c%04d.xhtml" % i] = page("Chapter %d" % i, body)
    return files


def write_book(path, files):
    manifest = "".join('<item id="i%d" href="%s" media-type="application/xhtml+xml"%s/>'
                       % (k, name, ' properties="nav"' if name == "index.xhtml" else "")
                       for k, name in enumerate(files))
    spine = "".join('<itemref idref="i%d"/>' % k for k in range(len(files)))
    opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bench</dc:title></metadata>'
           '<manifest>%s</manifest><spine>%s</spine></package>' % (manifest, spine))
    container = ('<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:'
                 'xmlns:container"><rootfiles><rootfile full-path="OEBPS/book.opf" '
                 'media-type="application/oebps-package+xml"/></rootfiles></container>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container)
        z.writestr("OEBPS/book.opf", opf)
        for name, data in files.items():
            z.writestr("OEBPS/" + name, data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", type=int, default=1000)
    args = ap.parse_args()
    program = os.path.join(args.build, "norvoc32")
    with tempfile.TemporaryDirectory() as tmp:
        files = chapters(args.pages)
        site = os.path.join(tmp, "site")
        os.makedirs(site)
        for name, data in files.items():
            with open(os.path.join(site, name), "w") as f:
                f.write(data)
        book = os.path.join(tmp, "book.epub")
        write_book(book, files)
        results = {}
        for label, source in (("site", os.path.join(site, "index.xhtml")), ("epub", book)):
            best, peak = None, 0
            for _ in range(args.runs):
                with open(os.devnull, "w") as null:
                    elapsed, rss = timed([program, "-y", source, os.path.join(tmp, label + ".pdb")], null)
                best = elapsed if best is None else min(best, elapsed)
                peak = max(peak, rss)
            results[label] = (best, peak)
            print("%-4s %d pages: best %.3f s of %d runs, peak %.1f MB"
                  % (label, len(files), best, args.runs, peak / 1024.0))
        ratio = results["epub"][0] / results["site"][0]
        print("epub / site: %.2fx (limit 1.5x)" % ratio)
        return 0 if ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
