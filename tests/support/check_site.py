#!/usr/bin/python3
"""Checks a converted HTML site against its pages, read with lxml.

Usage: check_site.py [--links-only] [-dN] [-U] [other converter options] START_PAGE DOCUMENT_JSON

DOCUMENT_JSON is the decoded document that tests/support/site_check.cpp
writes: its text, page-table positions and links, and optionally "loaded",
the pages the conversion reported loading, in order. The pages are read
here on their own: this script works out which pages a conversion with link
following loads and in what order, and what each page's words and links
are, from the files themselves with lxml, and then checks, reading the
pages as a browser's parser does:

  - the pages the conversion reported loading are those, in that order;
  - every loaded page's words appear in the document, in order, inside that
    page's own stretch of the page table, the pages in load order;
  - every link of every loaded page covers the same words as in the page,
    in the same order, and lands on the text it names: for page#name, the
    words right after the <a name> of that name in that page, or after the
    start of the element whose ID it is (or the page's start when the page
    has none); for a page, its first words (an empty HREF is its own page);
    for a page that was not loaded, the note (or with -U, its line in the
    list) of the section of unresolved links.

Words here are runs of ASCII letters and digits. A page the converter reads
as UTF-8 is read so here too, its text transcoded into document bytes by
the table file (tests/html/compare_words.py); any other page one byte per
character. Text that the converter
keeps but lxml does not (a character reference it does not know stays as
written) shows up as extra letters in the document; they are skipped, never
required.

Then, page by page in load order, with each page that is not a frameset
taking the next stretch of the page table, reading the pages as the
converter does (tests/html/compare_words.py):

  - the words of the stretch equal the words lxml finds in the page's body
    (not with --links-only, for sites whose markup the converter reads
    differently on purpose);
  - the stretch's links are the page's A elements with an HREF and some
    text, in order, each over the same words (the words not with
    --links-only);
  - a link to a loaded page lands on the words that follow the A element
    whose NAME the fragment gives, or the start of the element whose ID it
    gives (letter case aside), or, without such an
    anchor, exactly on the first character of that page (for a frameset
    page: on the start of some page); a link to any other address lands in
    the unresolved-links section.

Prints a summary; exits 1 with the first problems on failure.
"""

import bisect
import json
import os
import re
import sys
import urllib.parse

from lxml import html

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "html"))
import compare_words as cw  # noqa: E402

WORD = re.compile(r"[A-Za-z0-9]+")
UNDECODED = re.compile(r"&#?[A-Za-z0-9]+;")
NOTE = ("Note: The hyperlink does not resolve to any location in this document either because the "
        "depth of the link was greater than the maximum specified for conversion or because the "
        "hyperlink in the source document was broken.")
# Elements whose content is not page text.
SKIPPED = {"script", "style", "title", "noframes", "applet", "server", "head"}
# Address prefixes that are not relative references.
SCHEMES = ("http://", "https://", "file://", "mailto:", "javascript:", "norvo:", "ftp://")
WHITE = " \t\n\r\f\v"
TARGET_CHARS = 32   # letters and digits compared at a link's target
MAX_PAGES = 32000


def fold(s):
    return s.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"))


def is_absolute(ref):
    low = fold(ref)
    return (ref.startswith("/") or ref.startswith("\\\\") or low.startswith(SCHEMES)
            or re.match(r"[A-Za-z]:[\\/]", ref) is not None)


def normalize(address):
    """Dot segments removed, then percent escapes decoded, for local paths."""
    if fold(address).startswith(SCHEMES):
        return address
    parts = address.split("/")
    out = []
    for i, p in enumerate(parts):
        last = i == len(parts) - 1
        if p == "." and not last:
            continue
        if p == ".." and not last:
            if len(out) > 1 and out[-1] != "":
                out.pop()
            continue
        out.append(p)
    joined = "/".join(out)
    return urllib.parse.unquote_to_bytes(joined.encode("latin-1")).decode("latin-1")


def resolve(base, ref):
    """The address a reference on a page with this base stands for."""
    if is_absolute(ref):
        return ref
    if not base.endswith("/"):
        base += "/"
    return base + ref


def split_fragment(address):
    path, _, frag = address.partition("#")
    return path, frag


# Reads every byte of a page as one character, whatever the page declares.
BYTE_PARSER = html.HTMLParser(encoding="latin-1")


def as_bytes_text(s):
    """Text from lxml in the document's single-byte domain: lxml is given
    the page's bytes one per character, as the converter reads them."""
    return s


class Page:
    def __init__(self, address, depth):
        self.address = address
        self.depth = depth
        self.first_frame = None   # index of the first frame's entry
        self.kind = None          # None (not loaded), "html", "text", "image", "frameset"
        self.words = []           # the page's words in order
        self.anchors = {}         # folded name -> [word index]
        self.links = []           # (words of the link text, target path, fragment)


def on_disk(address):
    """The file name an address stands for: addresses hold the name's bytes
    one per character, as the converter sees them."""
    return address.encode("latin-1")


def file_kind(address):
    """What the converter makes of a linked file, or None when it is skipped."""
    path = on_disk(address)
    try:
        if not os.path.isfile(path):
            return None
        if os.path.getsize(path) == 0:
            return "text"   # read as its size says: nothing (as /proc files)
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head.startswith(b"BM") or head.startswith(b"GIF8") or head.startswith(b"\xff\xd8"):
        return "image"
    if head[:4] in (b"PK\x03\x04", b"%PDF") or head[:8] == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
        return None
    if len(head) >= 256 and 0 in head[:256]:
        return None
    ext = ""
    name = address.rsplit("/", 1)[-1]
    if "." in name:
        ext = fold(name.rsplit(".", 1)[1])[:3]
    if ext == "txt":
        return "text"
    squeezed = re.sub(rb"[\t\n\v\f\r ]", b"", head)
    if len(head) == 4096:
        with open(path, "rb") as f:
            squeezed = re.sub(rb"[\t\n\v\f\r ]", b"", f.read(65536))
    squeezed = squeezed[:4096]
    lt = squeezed.find(b"<")
    return "html" if lt >= 0 and squeezed.find(b">", lt + 1) >= 0 else "text"


def read_html(page):
    with open(on_disk(page.address), "rb") as f:
        raw = f.read()
    uncommented = re.sub(rb"<!--.*?-->", b"", raw, flags=re.S)
    frameset = re.search(rb"<frameset[\s>]", uncommented, re.I)
    base_dir = page.address[:page.address.rfind("/") + 1]
    base = base_dir
    events = []
    if frameset:
        # Text before the FRAMESET tag has no page end of its own, so its
        # words are not compared; its links are registered like any page's.
        page.kind = "frameset"
        before = page_events(uncommented[:frameset.start()], base)
        page.pre_frameset = before
        for m in re.finditer(rb"<frame\s[^>]*?\bsrc\s*=\s*(\"[^\"]*\"|'[^']*'|[^\s>]+)",
                             uncommented[frameset.start():], re.I):
            src = m.group(1).strip(b"\"'").decode("latin-1")
            events.append(("frame", normalize(resolve(base, src))))
        return events
    page.kind = "html"
    return page_events(raw, base)


def page_events(raw, base):
    """The text, anchor and link events of a page's bytes, in document order,
    and the base its references resolve against."""
    events = []
    if not raw.strip():
        return events, base
    source, parser, utf8 = cw.for_lxml(raw)
    doc = html.fromstring(source, parser=parser if utf8 else BYTE_PARSER)
    text_of = cw.document_text if utf8 else as_bytes_text
    address_of = cw.page_bytes if utf8 else (lambda v: v)
    root = doc.getroottree().getroot()
    for b in root.iter("base"):
        href = b.get("href")
        if href is not None and is_absolute(address_of(href)):
            base = normalize(address_of(href))
            break

    def attribute(el, name):
        value = el.get(name)
        return None if value is None else address_of(value)

    def walk(el):
        tag = el.tag.lower() if isinstance(el.tag, str) else None
        if tag is not None and tag not in SKIPPED:
            href = attribute(el, "href") if tag == "a" else None
            name = attribute(el, "name") if tag == "a" else None
            ident = attribute(el, "id")
            if href is not None:
                events.append(("link", href))
            if name is not None and name.strip():
                events.append(("anchor", name))
            if ident is not None and ident.strip():
                events.append(("anchor", ident))
            if el.text:
                events.append(("text", el.text))
            for child in el:
                walk(child)
            if href is not None:
                events.append(("endlink", None))
        if el.tail:
            events.append(("text", el.tail))

    walk(root)
    return [e if e[0] != "text" else ("text", text_of(e[1])) for e in events], base


def load_page(page):
    """Fills the page's words, anchors and links; returns the frames and links in
    the order the converter registers them (frames while the page is parsed,
    links after it)."""
    kind = file_kind(page.address)
    if kind is None:
        return None
    page.kind = kind
    if kind == "image":
        return []
    if kind == "text":
        with open(on_disk(page.address), "rb") as f:
            # As many bytes as the file's size says (a /proc file says 0).
            page.words = WORD.findall(f.read(os.path.getsize(on_disk(page.address))).decode("latin-1"))
        return []
    result = read_html(page)
    if page.kind == "frameset":
        events, base = page.pre_frameset
        events = [e for e in events if e[0] != "text"]
        add_links(page, events, base)
        return result
    events, base = result
    if not re.search(r"\.html?$", fold(page.address)):
        # A program source or style sheet that passes for HTML: its stray
        # "<" are read differently by lxml, so its words are not compared.
        page.kind = "html-unchecked"
        events = [e for e in events if e[0] != "text"]
    add_links(page, events, base)
    return []


def add_links(page, events, base):
    """The page's words, anchors and links from its events."""
    open_link = None
    for ev, value in events:
        if ev == "text":
            words = WORD.findall(value)
            page.words.extend(words)
            if open_link is not None:
                open_link[0].extend(words)
        elif ev == "anchor":
            page.anchors.setdefault(fold(value), []).append(len(page.words))
        elif ev == "link":
            open_link = ([], value)
        elif ev == "endlink" and open_link is not None:
            href = open_link[1]
            if href.startswith("#") or not href.strip(WHITE):
                path, frag = page.address, href[1:] if href.startswith("#") else ""
            else:
                path, frag = split_fragment(normalize(resolve(base, href)))
            page.links.append((open_link[0], path, frag))
            open_link = None


def pages_in_load_order(start, max_depth):
    entries = [Page(normalize(start), 0)]
    by_address = {fold(entries[0].address): 0}
    loaded = []
    i = 0
    while i < len(entries) and i < MAX_PAGES:
        page = entries[i]
        i += 1
        if max_depth is not None and page.depth > max_depth:
            continue
        if fold(page.address).startswith(SCHEMES):
            continue
        frames = load_page(page)
        if frames is None:
            continue
        loaded.append(page)
        for ev, address in frames:
            # A frame whose page is listed takes that entry, else a new one.
            key = fold(address)
            if key in by_address:
                frame = by_address[key]
                entries[frame].depth = min(entries[frame].depth, page.depth)
            else:
                frame = by_address[key] = len(entries)
                entries.append(Page(address, page.depth))
            if page.first_frame is None:
                page.first_frame = frame
        for _, path, _ in page.links:
            key = fold(path)
            if key == fold(page.address):
                continue
            if key in by_address:
                target = entries[by_address[key]]
                target.depth = min(target.depth, page.depth + 1)
            else:
                by_address[key] = len(entries)
                entries.append(Page(path, page.depth + 1))
    return entries, by_address, loaded


class Document:
    def __init__(self, data):
        self.text = data["text"]
        # A character reference the converter has no byte for stays in the
        # text as written; blanked (same length, so positions hold) where
        # link texts and targets are compared.
        self.clean = UNDECODED.sub(lambda m: " " * len(m.group()), self.text)
        ends = data["pageEnds"]
        self.page_ends = list(ends)
        if not ends and self.text:   # a single page: no page table
            ends = [len(self.text)]
        self.starts = ([data["firstPageStart"]] + ends[:-1]) if ends else []
        self.ends = ends
        self.links = sorted((l for l in data["links"] if not l[3]), key=lambda l: l[0])
        # The text as letters and digits only, with the text position of each
        # and the places where a word begins.
        chars, positions, word_starts = [], [], set()
        for m in WORD.finditer(self.text):
            word_starts.add(len(positions))
            chars.append(m.group())
            positions.extend(range(m.start(), m.end()))
        self.alnum = "".join(chars)
        self.positions = positions
        self.word_starts = word_starts

    def span_index(self, position):
        lo, hi = 0, len(self.ends) - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if self.ends[mid] <= position:
                lo = mid + 1
            else:
                hi = mid
        return lo

    def alnum_index(self, position):
        """Index in alnum of the first letter or digit at or after a text position."""
        lo, hi = 0, len(self.positions)
        while lo < hi:
            mid = (lo + hi) // 2
            if self.positions[mid] < position:
                lo = mid + 1
            else:
                hi = mid
        return lo

    def letters_at(self, position, count):
        """The first letters and digits of the text from a position on, words
        cut at the position."""
        out = []
        for m in WORD.finditer(self.clean, position):
            out.append(m.group())
            if sum(map(len, out)) >= count:
                break
        return "".join(out)[:count]

    def letters_in(self, start, length):
        return "".join(WORD.findall(self.clean[start:start + length]))


def match_words(doc, page, lo, hi, problems, stats):
    """Finds the page's words in order in alnum[lo:hi]; returns where each
    matched word starts (alnum index), or None."""
    p = lo
    where = []
    for n, w in enumerate(page.words):
        i = doc.alnum.find(w, p, hi)
        while i >= 0 and i != p and i not in doc.word_starts:
            i = doc.alnum.find(w, i + 1, hi)
        if i < 0:
            context = " ".join(page.words[max(0, n - 5):n + 5])
            problems.append(f"{page.address}: word {n} «{w}» (in «{context}») not found in its page "
                            f"after «{doc.text[doc.positions[p - 1] - 40:doc.positions[p - 1] + 1] if p else ''}»")
            return None
        stats["skipped"] += i - p
        stats["largest_skip"] = max(stats["largest_skip"], (i - p, page.address, w)) if i - p else stats["largest_skip"]
        where.append(i)
        p = i + len(w)
    return where


# Page by page, each page read as the converter reads it.

SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def read_as_converter(path):
    """Text as the converter reads the page, with the character offsets of
    NAME anchors and of links (href, start, end), and whether it is a
    frameset."""
    with open(on_disk(path), "rb") as f:
        source, parser, utf8 = cw.for_lxml(cw.as_the_converter_reads(f.read()))
    root = html.document_fromstring(source, parser=parser)
    text_of = cw.document_text if utf8 else (lambda t: t)
    address_of = cw.page_bytes if utf8 else (lambda v: v)
    parts, length = [], [0]
    anchors, links = [], []
    open_link = []  # index in links of the A element with HREF being read

    def add(s):
        s = text_of(s)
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
            anchors.append((address_of(el.get("name")).lower(), start))
        if el.get("id") is not None and el.get("id").strip():
            anchors.append((address_of(el.get("id")).lower(), start))
        link = tag == "a" and el.get("href") is not None
        if link:
            # An A inside an open one ends it, as a reader of HTML does.
            if open_link:
                h, a, _ = links[open_link[-1]]
                links[open_link[-1]] = (h, a, start)
                open_link.pop()
            own = len(links)
            links.append((address_of(el.get("href")), start, None))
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


def check_page_by_page(data, loaded, links_only, problems):
    """The page-by-page checks of the head comment over the loaded pages
    (Page objects in load order); returns the number of links checked."""
    text = data["text"]
    ends = [data["firstPageStart"]] + data["pageEnds"]
    links = sorted(data["links"], key=lambda l: l[0])
    names = [p.address for p in loaded]
    kinds = {p.address: p.kind for p in loaded}
    pages = {}
    for name in names:
        if kinds[name] in ("html", "html-unchecked", "frameset"):
            pages[name] = read_as_converter(name)
        else:  # text or image: a stretch of its own, no markup
            pages[name] = ("", [], [], False)
    with_text = [n for n in names if not pages[n][3]]
    starts, ranges = {}, {}
    for k, name in enumerate(with_text):
        if k + 1 >= len(ends):
            problems.append(f"{name}: no page end")
            return 0
        ranges[name] = (ends[k], ends[k + 1])
        starts[ends[k]] = name
    section = ends[len(with_text)] if len(ends) > len(with_text) else len(text)
    folded = {fold(n): n for n in names}

    doc_words = word_spans(text)
    word_starts = [w[0] for w in doc_words]

    def first_word_at(pos):
        i = bisect.bisect_left(word_starts, pos)
        return doc_words[i][2] if i < len(doc_words) else None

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

    checked = 0
    for name in with_text:
        if len(problems) > 20:
            break
        if kinds[name] not in ("html", "html-unchecked"):
            continue
        s, e = ranges[name]
        page_text, anchors, page_links, _ = pages[name]
        ours = cw.words(text[s:e])
        theirs = cw.words(page_text)
        if ours != theirs and not links_only:
            i = next((k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
            problems.append(f"{name}: words differ from word {i}: ours {ours[i:i + 6]} lxml {theirs[i:i + 6]}")
            continue
        wanted = [(h, a, b) for h, a, b in page_links if page_text[a:b].strip()]
        got = [l for l in links if s <= l[0] < e]
        if len(wanted) != len(got):
            problems.append(f"{name}: {len(got)} links, lxml has {len(wanted)}")
            continue
        for (href, a, b), (start, length, target, _) in zip(wanted, got):
            checked += 1
            if cw.words(text[start:start + length]) != cw.words(page_text[a:b]) and not links_only:
                problems.append(f"{name}: link over {cw.words(text[start:start + length])[:4]}, lxml {href}")
                continue
            path, _, fragment = href.partition("#")
            if SCHEME.match(path) and not fold(path).startswith("file:"):
                target_page = None
            elif not path.strip(WHITE):
                target_page = name
            else:
                target_page = folded.get(fold(normalize(resolve(name[:name.rfind("/") + 1], path))))
            where = f"{name}: link {href!r}"
            if target_page is None:
                if target < section and target != 0xFFFFFFFF:
                    problems.append(f"{where} to an unloaded page lands at {target}, "
                                    f"before the section at {section}")
                continue
            if pages[target_page][3]:
                if target not in starts:
                    problems.append(f"{where} to a frameset lands at {target}, no page start")
                continue
            ts = ranges[target_page][0]
            words_at = anchor_words(target_page)
            if fragment and fragment.lower() in words_at:
                expected = words_at[fragment.lower()]
                if expected and first_word_at(target) != expected:
                    problems.append(f"{where} lands on {first_word_at(target)!r}, anchor word {expected!r}")
            elif target != ts:
                problems.append(f"{where} lands at {target}, page starts at {ts}")
    return checked


def main(argv):
    max_depth, list_unresolved, links_only = None, False, False
    args = []
    for a in argv[1:]:
        if a == "--links-only":
            links_only = True
        elif re.fullmatch(r"-d\d+", a):
            max_depth = int(a[2:])
        elif a == "-U":
            list_unresolved = True
        elif a.startswith("-"):
            continue
        else:
            args.append(a)
    start, dump = args
    with open(dump, encoding="utf-8") as f:
        data = json.load(f)
    doc = Document(data)

    # The program starts from the source as the system resolves it (links
    # followed); linked pages keep the addresses their links give.
    entries, by_address, loaded = pages_in_load_order(os.fsencode(os.path.realpath(start)).decode("latin-1"), max_depth)
    problems = []
    stats = {"skipped": 0, "largest_skip": (0, "", "")}
    if "loaded" in data:
        reported = [fold(os.path.realpath(on_disk(a)).decode("latin-1")) for a in data["loaded"]]
        computed = [fold(os.path.realpath(on_disk(p.address)).decode("latin-1")) for p in loaded]
        if reported != computed:
            i = next((k for k, (a, b) in enumerate(zip(reported, computed)) if a != b),
                     min(len(reported), len(computed)))
            problems.append(f"{len(reported)} pages reported loaded, {len(computed)} expected; from page {i}: "
                            f"reported {reported[i:i + 3]}, expected {computed[i:i + 3]}")

    # Pages with text take page-table stretches in load order; a frameset page
    # has none, and a page without text may share its stretch with the next.
    span = -1
    page_start = {}   # entry address -> alnum index where its words begin
    word_total = 0
    for page in loaded:
        if page.kind == "frameset" or not page.words:
            continue
        first = doc.alnum.find(page.words[0], doc.alnum_index(doc.ends[span]) if span >= 0 else 0)
        while first >= 0 and first not in doc.word_starts:
            first = doc.alnum.find(page.words[0], first + 1)
        if first < 0 or not page.words:
            problems.append(f"{page.address}: first word «{page.words[0]}» not found after the previous page")
            break
        span = doc.span_index(doc.positions[first])
        lo = doc.alnum_index(doc.starts[span])
        hi = doc.alnum_index(doc.ends[span])
        where = match_words(doc, page, lo, hi, problems, stats)
        if where is None:
            break
        page.alnum_words = where
        word_total += len(page.words)
        if len(problems) > 20:
            break

    unloaded = [p for p in entries if p.kind is None and not fold(p.address).startswith("norvo:")]
    # Positions of what a page's links land on.
    unresolved_start = doc.starts[-1] if unloaded else None
    textful = [p for p in loaded if p.kind != "frameset"]
    expected_spans = len([p for p in textful if p.words]) + (1 if unloaded else 0)
    single = not doc.page_ends   # no page table: one page, or none
    if not problems and not single and not (expected_spans <= len(doc.ends) <= len(textful) + (1 if unloaded else 0)):
        problems.append(f"{len(doc.ends)} page ends for {len(textful)} loaded pages "
                        f"({expected_spans} with words), {len(unloaded)} unloaded")

    def expected_target(path, frag):
        """(letters expected at the target, what it is)."""
        index = by_address.get(fold(path))
        if index is None:
            return None, f"unknown page {path}"
        seen = 0
        while entries[index].first_frame is not None and seen < 256:
            index = entries[index].first_frame
            seen += 1
        page = entries[index]
        if page.kind is None:
            return (WORD.findall(page.address) if list_unresolved else WORD.findall(NOTE)), "unresolved"
        first = 0
        if frag and fold(frag) in page.anchors:
            return [page.words[i:] for i in page.anchors[fold(frag)]], "anchor"
        return page.words[first:], "page"

    checked = {"anchor": 0, "page": 0, "unresolved": 0, "empty": 0}
    link_index = 0
    link_count = 0
    for page in loaded:
        if problems:
            break
        if page.kind != "html" or not page.links:
            continue
        # The page's document links: those starting inside its words.
        if not hasattr(page, "alnum_words"):
            continue
        lo = doc.positions[page.alnum_words[0]] if page.alnum_words else 0
        span = doc.span_index(lo)
        span_lo, span_hi = doc.starts[span], doc.ends[span]
        mine = [l for l in doc.links if span_lo <= l[0] < span_hi and doc.letters_in(l[0], l[1])]
        expected = [l for l in page.links if l[0]]
        if len(mine) != len(expected):
            problems.append(f"{page.address}: {len(mine)} links with words in the document, "
                            f"{len(expected)} in the page")
            continue
        for (words, path, frag), (start, length, target, _) in zip(expected, mine):
            link_count += 1
            got = doc.letters_in(start, length)
            if got != "".join(words):
                problems.append(f"{page.address}: link over «{got[:60]}» where the page has «{''.join(words)[:60]}»")
                break
            want, what = expected_target(path, frag)
            if want is None:
                problems.append(f"{page.address}: link «{got[:40]}» to {path}#{frag}: {what}")
                break
            candidates = want if what == "anchor" else [want]
            if what == "unresolved" and unresolved_start is not None and not list_unresolved:
                if target != unresolved_start:
                    problems.append(f"{page.address}: link «{got[:40]}» to unloaded {path} lands at "
                                    f"{target}, the note is at {unresolved_start}")
                    break
            texts = ["".join(c)[:TARGET_CHARS] for c in candidates]
            if all(t == "" for t in texts):
                checked["empty"] += 1
                if target not in doc.ends and target != doc.starts[0]:
                    problems.append(f"{page.address}: link «{got[:40]}» to the empty page {path} lands at "
                                    f"{target}, not at a page boundary")
                continue
            at = doc.letters_at(target, TARGET_CHARS)
            if not any(at[:len(t)] == t for t in texts):
                problems.append(f"{page.address}: link «{got[:40]}» to {path}#{frag} ({what}) lands on "
                                f"«{doc.text[target:target + 60]!r}», expected «{texts[0]}»")
                break
            checked[what] += 1
        if len(problems) > 20:
            break

    by_page_links = check_page_by_page(data, loaded, links_only, problems) if not problems else 0

    skip = stats["largest_skip"]
    print(f"{len(loaded)} pages loaded ({sum(1 for p in loaded if p.kind == 'frameset')} framesets), "
          f"{len(unloaded)} unloaded, {word_total} words in page order, {stats['skipped']} extra letters in the "
          f"document (largest run {skip[0]} before «{skip[2]}» in {os.path.basename(skip[1])}); "
          f"{link_count} links: {checked['anchor']} to anchors, {checked['page']} to page starts, "
          f"{checked['unresolved']} to unresolved pages, {checked['empty']} to pages without words; "
          f"page by page: {by_page_links} links")
    for p in problems[:20]:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
