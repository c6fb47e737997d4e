/*
 * Renders a document that has already been read as UTF-8 text or as a summary of its contents,
 * without changing it. documentSummary builds its report from top to bottom in one string, using
 * the small helpers for fields, names and link targets. Links and bookmarks share one target
 * encoding, in which a top byte of 0xFF marks a place in another document; the anchor list and the
 * link counts rest on that same test.
 */
#include "viewer/summary_writer.h"

#include <algorithm>
#include <cstdio>

#include "viewer/cp1252.h"

namespace norvo::viewer {

namespace {

std::string line(const char* field, const std::string& value) {
    return std::string(field) + ": " + value + "\n";
}
std::string num(uint64_t v) { return std::to_string(v); }

// Names are slices of one shared buffer, given by offset and length, so the length is passed on
// and no terminating zero is relied on.
std::string name(const Document& d, const DocumentName& n) {
    return textToUtf8(d.names.data + n.offset, n.length);
}

// A target as text: a position, or the external document and anchor.
std::string target(const Document& d, uint32_t t) {
    // In a Norvo document, the low 10 bits of an external target index the document name from 0,
    // and the next 14 bits number the anchor name from 1, with 0 for none. 0xFF000802 gives
    // document 2 and anchor 2, which are externalNames entries 2 and 1. Both must lie within
    // externalNames.
    if (d.kind != NorvoDocument || (t >> 24) != 0xFF) return "position " + num(t);
    const uint32_t document = t & 0x3FF, anchor = (t >> 10) & 0x3FFF;
    std::string s = "document \"" + name(d, d.externalNames.data[document]) + "\"";
    if (anchor != 0) s += " anchor \"" + name(d, d.externalNames.data[anchor - 1]) + "\"";
    return s;
}

}  // namespace

std::string documentText(const Document& d) { return textToUtf8(d.text, d.textLength); }

std::vector<uint32_t> anchorPositions(const Document& d) {
    std::vector<uint32_t> a;
    for (uint32_t i = 0; i < d.links.count; ++i)
        if ((d.links.data[i].target >> 24) != 0xFF && d.links.data[i].target <= d.textLength)
            a.push_back(d.links.data[i].target);
    for (uint32_t i = 0; i < d.bookmarks.count; ++i)
        if ((d.bookmarks.data[i].target >> 24) != 0xFF && d.bookmarks.data[i].target <= d.textLength)
            a.push_back(d.bookmarks.data[i].target);
    // unique drops only neighbouring duplicates, so the sort must come first: targets 40, 7, 40
    // become 7, 40.
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

std::string formatPalmDate(uint32_t seconds) {
    if (seconds == 0) return "none";
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    // Four years make 1461 days, so whole cycles are skipped first. Day 1500 gives 1908 with 39
    // days left, which the month loop turns into February 9. The 32-bit count runs out in 2040, so
    // the leap year rule meets no exception such as 2100.
    uint32_t year = 1904 + 4 * (days / 1461);
    days %= 1461;
    // Each cycle begins with its leap year, so only the first step takes 366 days. At most 1460
    // days remain here, so the loop adds no more than three years.
    for (uint32_t len = 366; days >= len; len = 365) {
        days -= len;
        ++year;
    }
    const bool leap = (year - 1904) % 4 == 0;
    const uint32_t months[12] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 0;
    while (days >= months[month]) days -= months[month++];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", year, month + 1, days + 1, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return buf;
}

std::string documentSummary(const Document& d) {
    std::string s;
    // A title that fills all 32 bytes has no terminating zero, so the scan is bounded by the field
    // size.
    size_t titleLength = 0;
    while (titleLength < 32 && d.database.name[titleLength] != 0) ++titleLength;
    s += line("Title", textToUtf8(d.database.name, static_cast<uint32_t>(titleLength)));
    const bool norvo = d.kind == NorvoDocument;
    s += line("Kind", norvo ? "Norvo document"
                            : std::string("PalmDOC e-book (") +
                                  (d.palmDocCompression == 1 ? "stored" : "compressed") + ")");
    s += line("Created", formatPalmDate(d.database.creationDate));
    s += line("Modified", formatPalmDate(d.database.modificationDate));
    if (norvo) s += line("Document date", formatPalmDate(d.header.documentDate));

    const RecordCounts& c = d.counts;
    s += line("Records", num(d.database.recordCount));
    // Writes one indented line per record kind; it captures s by reference and so adds to the same
    // report.
    auto count = [&](const char* what, uint32_t n) { s += std::string("  ") + what + ": " + num(n) + "\n"; };
    count("header", 1);
    if (norvo) {
        count("code tables", c.codeTables);
        count("compressed text", c.compressedPieces);
        count("stored text", c.storedPieces);
        count("text formats", c.textFormats);
        count("external names", c.externalNames);
        count("links", c.links);
        count("objects", c.objects);
        count("page tables", c.pageTables);
        count("bookmarks", c.bookmarks);
        count("images", c.images);
    } else {
        count("text", c.palmDocText);
        count("bookmarks", c.palmDocBookmarks);
    }
    count("other", c.other);

    s += line("Text length", num(d.textLength));
    s += line("Pages", num(norvo ? d.header.pageCount : 1));
    if (norvo) s += line("Soft page boundaries", d.header.softPageBoundaries ? "yes" : "no");
    // The comparison adds 1 for each external target; the internal count below is what remains of
    // the total.
    uint32_t external = 0;
    for (uint32_t i = 0; i < d.links.count; ++i) external += (d.links.data[i].target >> 24) == 0xFF;
    s += line("Links", num(d.links.count) + " (" + num(d.links.count - external) + " internal, " +
                           num(external) + " external)");
    // This can differ from the internal link count: bookmark targets are included, equal positions
    // count once, and positions past the end of the text are left out.
    s += line("Anchors", num(anchorPositions(d).size()));
    uint32_t rules = 0, pictures = 0;
    // The conditional picks which counter to increment: type 1 is a rule, and every other type
    // counts as an image place.
    for (uint32_t i = 0; i < d.objects.count; ++i) (d.objects.data[i].type == 1 ? rules : pictures) += 1;
    s += line("Rules", num(rules));
    s += line("Image places", num(pictures));
    s += line("Images", num(d.images.count));
    for (uint32_t i = 0; i < d.images.count; ++i)
        s += "  image " + num(i) + ": " + num(d.images.data[i].width) + "x" + num(d.images.data[i].height) +
             "\n";
    s += line("External names", num(d.externalNames.count));
    // Numbering from 1 matches the anchor number in a link target. The document index there starts
    // at 0, so document 2 is listed here as 3.
    for (uint32_t i = 0; i < d.externalNames.count; ++i)
        s += "  " + num(i + 1) + ": " + name(d, d.externalNames.data[i]) + "\n";
    s += line("Bookmarks", num(d.bookmarks.count));
    for (uint32_t i = 0; i < d.bookmarks.count; ++i) {
        const DocumentBookmark& b = d.bookmarks.data[i];
        s += std::string("  ") + (b.global ? "global " : "") + "\"" + name(d, b.name) + "\" -> " +
             target(d, b.target) + "\n";
    }
    return s;
}

}  // namespace norvo::viewer
