#!/usr/bin/python3
"""Checks a converted site against lxml's reading of its pages.

Usage: check_site.py [--links-only] DIR
DIR holds what the test wrote about one converted document:
  pages.txt  the page files in load order (one per line)
  ends.txt   the start of the first page, then every page end of the page
             table (the last one ends the unresolved-links section, if any)
  links.txt  "start length target" of every link of the document
  text.bin   the document text (Windows-1252 bytes)

Checked, page by page (a frameset page has no text and no page end):
- the words of the page's text equal the words lxml finds in its body, as
  tests/html/compare_words.py reads them;
- the page's links are its A elements with an HREF and some text, in order,
  each over the same words;
- a link to a loaded page lands on the words that follow the A element
  whose NAME the fragment gives (letter case aside), or, without such an
  anchor, on the first character of that page (for a frameset page: of any
  page); a link to any other address lands in the unresolved-links section.
With --links-only the words are not compared (the links still are).
Prints one line per fault and a summary; exits 1 on any fault.
"""
import bisect
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "html"))
import compare_words as cw  # noqa: E402
import lxml.html  # noqa: E402

SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def read_page(path):
    """Text as the converter reads it, with the character offsets of NAME
    anchors and of links (href, start, end), and whether it is a frameset."""
    with open(path, "rb") as f:
        source = cw.as_the_converter_reads(f.read())
    root = lxml.html.document_fromstring(source)
    parts, length = [], [0]
    anchors, links = [], []
    open_link = []  # index in links of the A element with HREF being read

    def add(s):
        parts.append(s)
        length[0] += len(s)

    def walk(el):
        if not isinstance(el.tag, str):
            return
        tag = el.tag.lower()
        if tag in cw.SKIPPED:
            return
        brk = tag in cw.BREAKS
        if brk:
            add(" ")
        start = length[0]
        if tag == "a" and el.get("name") is not None:
            anchors.append((el.get("name").lower(), start))
        link = tag == "a" and el.get("href") is not None
        if link:
            # An A inside an open one ends it, as a reader of HTML does.
            if open_link:
                h, a, _ = links[open_link[-1]]
                links[open_link[-1]] = (h, a, start)
                open_link.pop()
            own = len(links)
            links.append((el.get("href"), start, None))
            open_link.append(own)
        if el.text:
            add(el.text)
        for child in el:
            walk(child)
            if child.tail:
                add(child.tail)
        if link and links[own][2] is None:  # not ended by an inner A
            links[own] = (links[own][0], start, length[0])
            open_link.remove(own)
        if brk:
            add(" ")

    body = root.find("body")
    walk(body if body is not None else root)
    text = "".join(parts)
    frameset = root.find(".//frameset") is not None and body is None
    return text, anchors, links, frameset


def word_spans(text):
    blanked = cw.REFERENCE.sub(lambda m: " " * len(m.group(0)), text)
    return [(m.start(), m.end(), m.group(0)) for m in cw.WORD.finditer(blanked)]


def main():
    links_only = sys.argv[1] == "--links-only"
    d = sys.argv[-1]
    names = open(os.path.join(d, "pages.txt"), encoding="latin-1").read().split("\n")[:-1]
    ends = [int(x) for x in open(os.path.join(d, "ends.txt")).read().split()]
    links = [tuple(int(x) for x in line.split()) for line in open(os.path.join(d, "links.txt"))]
    text = open(os.path.join(d, "text.bin"), "rb").read().decode("latin-1")

    pages = {}
    for name in names:
        pages[name] = read_page(name)
    with_text = [n for n in names if not pages[n][3]]
    starts = {}
    ranges = {}
    for k, name in enumerate(with_text):
        if k + 1 >= len(ends):
            print(f"{name}: no page end")
            return 1
        ranges[name] = (ends[k], ends[k + 1])
        starts[ends[k]] = name
    section = ends[len(with_text)] if len(ends) > len(with_text) else len(text)
    folded = {n.lower(): n for n in names}

    faults = checked = 0
    doc_words = word_spans(text)
    word_starts = [w[0] for w in doc_words]

    def first_word_at(pos):
        i = bisect.bisect_left(word_starts, pos)
        return doc_words[i][2] if i < len(doc_words) else None

    def fault(msg):
        nonlocal faults
        faults += 1
        if faults <= 40:
            print(msg)

    anchor_cache = {}

    def anchor_words(name):
        """The first word after each NAME anchor of a page (the first anchor
        of a name counts)."""
        if name not in anchor_cache:
            page_text, anchors = pages[name][0], pages[name][1]
            spans = word_spans(page_text)
            starts_of = [w[0] for w in spans]
            found = {}
            for a, pos in anchors:
                i = bisect.bisect_left(starts_of, pos)
                found.setdefault(a, spans[i][2] if i < len(spans) else "")
            anchor_cache[name] = found
        return anchor_cache[name]

    for name in with_text:
        s, e = ranges[name]
        page_text, anchors, page_links, _ = pages[name]
        ours = cw.words(text[s:e])
        theirs = cw.words(page_text)
        if ours != theirs and not links_only:
            i = next((k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
            fault(f"{name}: words differ from word {i}: ours {ours[i:i + 6]} lxml {theirs[i:i + 6]}")
            continue
        wanted = [(h, a, b) for h, a, b in page_links if page_text[a:b].strip()]
        got = [l for l in links if s <= l[0] < e]
        if len(wanted) != len(got):
            fault(f"{name}: {len(got)} links, lxml has {len(wanted)}")
            continue
        for (href, a, b), (start, length, target) in zip(wanted, got):
            checked += 1
            if cw.words(text[start:start + length]) != cw.words(page_text[a:b]) and not links_only:
                fault(f"{name}: link over {cw.words(text[start:start + length])[:4]}, lxml {href}")
                continue
            path, _, fragment = href.partition("#")
            if SCHEME.match(path) and not path.lower().startswith("file:"):
                target_page = None
            elif path == "":
                target_page = name
            else:
                joined = os.path.normpath(os.path.join(os.path.dirname(name), urllib.parse.unquote(path)))
                target_page = folded.get(joined.lower())
            where = f"{name}: link {href!r}"
            if target_page is None or target_page not in pages:
                if target < section and target != 0xFFFFFFFF:
                    fault(f"{where} to an unloaded page lands at {target}, before the section at {section}")
                continue
            if pages[target_page][3]:
                if target not in starts:
                    fault(f"{where} to a frameset lands at {target}, no page start")
                continue
            ts = ranges[target_page][0]
            words_at = anchor_words(target_page)
            if fragment and fragment.lower() in words_at:
                expected = words_at[fragment.lower()]
                if expected and first_word_at(target) != expected:
                    fault(f"{where} lands on {first_word_at(target)!r}, anchor word {expected!r}")
            elif target != ts:
                fault(f"{where} lands at {target}, page starts at {ts}")
    print(f"{len(names)} pages, {checked} links checked, {faults} faults")
    return 1 if faults or not names else 0


if __name__ == "__main__":
    sys.exit(main())
