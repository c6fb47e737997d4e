#!/usr/bin/python3
"""Checks a converted EPUB against an independent reading of the book.

Usage: check_book.py BOOK.epub FACTS.json

FACTS.json holds what the test's document reader found in the converted
document: its text (as Latin-1 code points), its bookmarks, its merged
links and its image count. The book is read here with zipfile and lxml.
Each failure is printed on a line of its own; the exit status is 1 when
there is any.
"""
import json
import posixpath
import re
import sys
import urllib.parse
import zipfile

from lxml import etree, html

WORD = re.compile(r"[A-Za-z]{4,}")
IMAGE_EXTENSIONS = (".jpg", ".jpeg", ".gif", ".bmp", ".png")


def local(tag):
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def parse(data):
    try:
        return etree.fromstring(data, etree.XMLParser(recover=True, resolve_entities=False))
    except etree.XMLSyntaxError:
        return html.fromstring(data)


def resolve(base, href):
    path, _, fragment = href.partition("#")
    path = urllib.parse.unquote(path)
    if not path:
        return base, fragment
    if re.match(r"^[a-z][a-z0-9+.-]*:", path, re.I):
        return None, fragment
    return posixpath.normpath(posixpath.join(posixpath.dirname(base), path)), fragment


def words(node):
    text = " ".join(t for t in node.itertext() if isinstance(t, str))
    return [w for w in WORD.findall(text)]


def main():
    book, facts = zipfile.ZipFile(sys.argv[1]), json.load(open(sys.argv[2]))
    text = facts["text"]
    failures = []
    container = parse(book.read("META-INF/container.xml"))
    opf_path = next(e.get("full-path") for e in container.iter() if local(e.tag) == "rootfile")
    opf = parse(book.read(opf_path))
    items = {e.get("id"): e for e in opf.iter() if local(e.tag) == "item"}
    names = set(book.namelist())
    spine = []
    for ref in (e for e in opf.iter() if local(e.tag) == "itemref"):
        item = items.get(ref.get("idref"))
        if item is None:
            continue
        path, _ = resolve(opf_path, item.get("href"))
        if path in names and path not in spine:
            spine.append(path)

    # Every spine item's words, in spine order: where each page begins.
    starts, at, images, pages = {}, 0, set(), {}
    for path in spine:
        if path.lower().endswith(IMAGE_EXTENSIONS):
            images.add(path)
            continue
        root = parse(book.read(path))
        pages[path] = root
        body = next((e for e in root.iter() if local(e.tag) == "body"), root)
        for img in (e for e in body.iter() if local(e.tag) == "img"):
            src, _ = resolve(path, img.get("src", ""))
            if src in names and src.lower().endswith(IMAGE_EXTENSIONS):
                images.add(src)
        found = words(body)
        if not found:
            continue
        first = text.find(found[0], at)
        if first < 0:
            failures.append(f"{path}: first word {found[0]!r} not found after {at}")
            continue
        # Every word of the page, each after the one before it.
        pos = first
        for word in found:
            k = text.find(word, pos)
            if k < 0:
                failures.append(f"{path}: word {word!r} not found after {pos}")
                break
            pos = k + len(word)
        starts[path] = first
        at = pos
    order = sorted(starts.values()) + [len(text)]

    def page_span(path):
        if path not in starts:
            return None
        start = starts[path]
        return start, next(p for p in order if p > start)

    def lands_in(target, path, what):
        span = page_span(path)
        if span is None:
            return
        # A page's text may begin with short words and line breaks before
        # its first long word: it begins after the previous page's first.
        earlier = [p for p in order if p < span[0]]
        low = max(earlier[-1] + 1 if earlier else 0, span[0] - 200)
        if not (low <= target < span[1]):
            failures.append(f"{what}: lands at {target}, outside {path} [{low}, {span[1]})")

    # Bookmarks: the navigation document's toc, else the NCX.
    entries = []
    nav = next((i for i in items.values() if "nav" in (i.get("properties") or "").split()), None)
    if nav is not None:
        nav_path, _ = resolve(opf_path, nav.get("href"))
        root = parse(book.read(nav_path))
        navs = [e for e in root.iter() if local(e.tag) == "nav"]
        tocs = [e for e in navs if "toc" in (e.get("{http://www.idpf.org/2007/ops}type") or "").split()]
        for a in (e for e in (tocs or navs)[0].iter() if local(e.tag) == "a" and e.get("href")) if navs else []:
            entries.append((" ".join("".join(a.itertext()).split()), resolve(nav_path, a.get("href"))))
    if not entries:
        ncx = next((i for i in items.values() if i.get("media-type") == "application/x-dtbncx+xml"), None)
        if ncx is not None:
            ncx_path, _ = resolve(opf_path, ncx.get("href"))
            for point in (e for e in parse(book.read(ncx_path)).iter() if local(e.tag) == "navPoint"):
                label = next((e for e in point.iter() if local(e.tag) == "text"), None)
                content = next((e for e in point if local(e.tag) == "content"), None)
                if content is not None and content.get("src"):
                    name = " ".join("".join(label.itertext()).split()) if label is not None else ""
                    entries.append((name, resolve(ncx_path, content.get("src"))))
    marks = facts["bookmarks"]
    if len(marks) != min(len(entries), 1024):
        failures.append(f"{len(marks)} bookmarks, the table of contents has {len(entries)}")
    for (label, (path, fragment)), mark in zip(entries, marks):
        if label.isascii() and mark["name"] != label[:255]:
            failures.append(f"bookmark {mark['name']!r} is named {label!r} in the book")
        lands_in(mark["target"], path, f"bookmark {label!r}")

    # Links between the book's files, matched to the document's links in
    # order by their text.
    links = [l for l in facts["links"] if 0 <= l["target"] < len(text)]
    li = 0
    for path in spine:
        if path not in pages:
            continue
        for a in (e for e in pages[path].iter() if local(e.tag) == "a" and e.get("href")):
            target, fragment = resolve(path, a.get("href"))
            label = " ".join("".join(a.itertext()).split())
            if target not in starts or not label or not label.isascii():
                continue
            while li < len(links) and " ".join(links[li]["text"].split()) != label:
                li += 1
            if li == len(links):
                failures.append(f"{path}: no link {label!r} in the document")
                li = 0
                continue
            lands_in(links[li]["target"], target, f"{path}: link {label!r} to {target}#{fragment}")
            li += 1

    if facts["images"] != len(images):
        failures.append(f"{facts['images']} image records, the spine shows {len(images)} distinct images")
    print(f"spine {len(spine)} pages, {len(entries)} contents entries, {len(images)} images")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
