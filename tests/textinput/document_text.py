"""The document text of a plain text in Unicode, read independently of the
engine: Python's own decoders, then the table of replacements, then the
code page. Usage: document_text.py TABLE SOURCE OUTPUT

The source is UTF-16 after an FF FE or FE FF mark, else UTF-8 (a leading
EF BB BF mark dropped). Malformed input becomes U+FFFD, which the code
page lacks, so it reads "?".
"""
import re
import sys


def load_table(path):
    rows = {}
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        code, replacement = line.rstrip("\n").split("\t")[:2]
        raw = re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                     replacement.encode("cp1252"))
        rows[int(code[2:], 16)] = raw
    return rows


def document_bytes(text, rows):
    out = bytearray()
    for c in text:
        if ord(c) in rows:
            out += rows[ord(c)]
            continue
        try:
            out += c.encode("cp1252")
        except UnicodeEncodeError:
            out += b"?"
    return bytes(out)


def main():
    table, source, output = sys.argv[1:4]
    data = open(source, "rb").read()
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        text = data.decode("utf-16", "replace")
    else:
        text = data.decode("utf-8-sig", "replace")
    open(output, "wb").write(document_bytes(text, load_table(table)))


main()
