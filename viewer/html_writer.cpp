/*
 * Writes a document as one HTML page with its style sheet and images inline. PageWriter sorts
 * copies of the links and objects, writes the title and bookmark list, then walks the text once
 * from start to end. At each position it handles page breaks, links, anchors and objects before
 * the character itself. Cursors into the sorted lists only move forward, and a few flags record
 * which tags are open, so that a div holds a link and a link holds a span, and they close in the
 * reverse order.
 */
#include "viewer/html_writer.h"

#include <algorithm>
#include <map>
#include <vector>

#include "viewer/cp1252.h"
#include "viewer/png_writer.h"
#include "viewer/summary_writer.h"

namespace norvo::viewer {

namespace {

constexpr uint16_t kDefaultAttributes = 3;  // size 3, nothing else

// The class names have to match those built by openLine, openSpan, rule and image. Size 3 has no
// rule because openSpan gives it no class. .u.s is needed because text-decoration from one class
// would replace that of the other.
const char kStyle[] =
    "body{font-family:Georgia,serif;max-width:44em;margin:1em auto;padding:0 "
    "1em;background:#fff;color:#000}\n"
    "h1.title{font:bold 1.4em sans-serif;border-bottom:1px solid #888;padding-bottom:.3em}\n"
    "nav.toc{font:.9em sans-serif;background:#f4f4f4;border:1px solid #ccc;padding:.3em "
    "1em;margin-bottom:1em}\n"
    "nav.toc h2{font-size:1em;margin:.3em 0}\n"
    ".l{white-space:pre-wrap;overflow-wrap:break-word;margin:0;min-height:1.25em}\n"
    ".a1{text-align:center}.a2{text-align:right}\n"
    ".in1{margin-left:1.5em}.in2{margin-left:3em}.in3{margin-left:4.5em}.in4{margin-left:6em}\n"
    ".in5{margin-left:7.5em}.in6{margin-left:9em}.in7{margin-left:10.5em}\n"
    ".marker{display:inline-block;min-width:1.5em;margin-left:-1.5em;font-weight:normal}\n"
    ".b,.h{font-weight:bold}.i{font-style:italic}.u{text-decoration:underline}.s{text-decoration:line-"
    "through}\n"
    ".u.s{text-decoration:underline line-through}.m{font-family:monospace}\n"
    ".sub{vertical-align:sub;font-size:smaller}.sup{vertical-align:super;font-size:smaller}\n"
    ".z0,.z1{font-size:.63em}.z2{font-size:.82em}.z4{font-size:1.13em}.z5{font-size:1.5em}"
    ".z6{font-size:2em}.z7{font-size:3em}\n"
    "hr.rule{margin:.4em auto;border:0;border-top:1px solid #777;border-bottom:1px solid #ddd}\n"
    "hr.rule.solid{background:#000;border:0}\n"
    "img.pic{image-rendering:pixelated;vertical-align:bottom}\n"
    ".pagebreak{border-top:2px dashed #999;color:#777;font:small sans-serif;margin:1.5em 0 "
    ".5em;text-align:center}\n"
    "a.ext{color:#063;text-decoration:underline dotted}.docname{font:small sans-serif;color:#063}\n";

void escapeInto(std::string* out, uint32_t c) {
    switch (c) {
        case '&':
            *out += "&amp;";
            return;
        case '<':
            *out += "&lt;";
            return;
        case '>':
            *out += "&gt;";
            return;
        case '"':
            *out += "&quot;";
            return;
        default:
            break;
    }
    // Controls other than the tab have no glyph; a CR would end the line.
    if (c == '\r') return;
    // A newline also becomes U+FFFD here, as in a name; body handles the newlines of the text
    // before they get this far.
    if ((c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = 0xFFFD;
    appendUtf8(out, c);
}

std::string escaped(const uint8_t* text, uint32_t length) {
    std::string s;
    for (uint32_t i = 0; i < length; ++i) escapeInto(&s, codePointOf(text[i]));
    return s;
}

std::string nameOf(const Document& d, const DocumentName& n) {
    return escaped(d.names.data + n.offset, n.length);
}

// Counts a to z, then aa, ab and so on. There is no digit for zero, hence the decrement before
// each division: 28 gives 27, so 'b' and 1 left, then 'a', which makes "ab". Zero gives an empty
// string.
std::string letters(uint32_t n, char base) {
    std::string s;
    while (n > 0) {
        --n;
        s.insert(s.begin(), static_cast<char>(base + n % 26));
        n /= 26;
    }
    return s;
}

// Takes the largest value that still fits, again and again: 14 is x, then iv. The pairs such as 9
// and 4 in the table avoid four equal digits in a row.
std::string roman(uint32_t n, bool upper) {
    static const struct {
        uint32_t value;
        const char* digits;
    } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string s;
    for (const auto& r : kRoman)
        while (n >= r.value) {
            s += r.digits;
            n -= r.value;
        }
    if (upper)
        std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(c - 32); });
    return s;
}

// Writes the page; one instance per document.
class PageWriter {
public:
    // The document and the bitmap source are kept by reference and must outlive the writer. Links
    // and objects are sorted because body only moves forward through them; the stable sort keeps
    // the document's order for those at the same position.
    PageWriter(const Document& d, const BitmapSource& bitmaps) : d_(d), bitmaps_(bitmaps) {
        links_.assign(d.links.data, d.links.data + d.links.count);
        std::stable_sort(links_.begin(), links_.end(),
                         [](const DocumentLink& a, const DocumentLink& b) { return a.start < b.start; });
        objects_.assign(d.objects.data, d.objects.data + d.objects.count);
        std::stable_sort(
            objects_.begin(), objects_.end(),
            [](const DocumentObject& a, const DocumentObject& b) { return a.position < b.position; });
        anchors_ = anchorPositions(d);
    }

    bool write(std::string* out, std::string* error) {
        out_ = out;
        error_ = error;
        head();
        *out_ += "<main class=\"doc\">\n";
        if (!body()) return false;
        *out_ += "</main>\n</body>\n</html>\n";
        return true;
    }

private:
    bool external(uint32_t target) const { return d_.kind == NorvoDocument && (target >> 24) == 0xFF; }

    std::string externalLabel(uint32_t target) const {
        // The low 10 bits are the index of the document's name, the next 14 the anchor's index
        // plus one, with 0 for no anchor. 0xFF000802 gives document 2 and anchor 2, so the label
        // is name 2, '#', name 1.
        const uint32_t document = target & 0x3FF, anchor = (target >> 10) & 0x3FFF;
        std::string s = nameOf(d_, d_.externalNames.data[document]);
        if (anchor != 0) {
            s += '#';
            s += nameOf(d_, d_.externalNames.data[anchor - 1]);
        }
        return s;
    }

    void head() {
        size_t n = 0;
        while (n < 32 && d_.database.name[n] != 0) ++n;
        const std::string title = escaped(d_.database.name, static_cast<uint32_t>(n));
        *out_ += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                 "</title>\n<style>\n";
        *out_ += kStyle;
        *out_ += "</style>\n</head>\n<body>\n<h1 class=\"title\">" + title + "</h1>\n";
        if (d_.bookmarks.count == 0) return;
        *out_ += "<nav class=\"toc\">\n<h2>Bookmarks</h2>\n<ol>\n";
        for (uint32_t i = 0; i < d_.bookmarks.count; ++i) {
            const DocumentBookmark& b = d_.bookmarks.data[i];
            const std::string label = nameOf(d_, b.name);
            // A target equal to the text length still gets a link, since body also visits the
            // position after the last character. One beyond that is shown as a plain label.
            if (external(b.target))
                *out_ += "<li><a class=\"ext\" title=\"" + externalLabel(b.target) + "\">" + label +
                         "</a> <span class=\"docname\">[" + externalLabel(b.target) + "]</span></li>\n";
            else if (b.target <= d_.textLength)
                *out_ += "<li><a href=\"#t" + std::to_string(b.target) + "\">" + label + "</a></li>\n";
            else
                *out_ += "<li>" + label + "</li>\n";
        }
        *out_ += "</ol>\n</nav>\n";
    }

    // The attribute word and extension word at position p.
    void styleAt(uint32_t p, uint16_t* attributes, uint16_t* extension) {
        while (run_ < d_.runs.count && d_.runs.data[run_].end <= p) ++run_;
        // run_ only moves forward, so the positions asked for must not go down between calls. A
        // position in a gap between runs, or after the last one, gets the default attributes.
        if (run_ < d_.runs.count && d_.runs.data[run_].start <= p) {
            *attributes = d_.runs.data[run_].attributes;
            *extension = d_.runs.data[run_].extension;
        } else {
            *attributes = kDefaultAttributes;
            *extension = 0;
        }
    }

    // Opens the block of the line that position p starts or continues. An
    // empty line gets no list marker: the item's text is on another line.
    void openLine(uint32_t p, bool marked = true) {
        if (lineOpen_) return;
        uint16_t a, e;
        styleAt(p, &a, &e);
        std::string classes = "l";
        const uint32_t align = (a >> 12) & 3;
        if (align == 1 || align == 2) classes += " a" + std::to_string(align);
        const uint32_t indent = (a & 0x8000) ? (e & 7) : 0;
        if (indent != 0) classes += " in" + std::to_string(indent);
        *out_ += "<div class=\"" + classes + "\">";
        lineOpen_ = true;
        // For extension word 0x0279 the indent is 1, the list type 7 and the stored number 2,
        // which counts from zero, so the marker is "3.".
        if (marked && (a & 0x8000) && (e & 0x40)) {
            const std::string marker = listMarker((e >> 3) & 7, (e >> 8) + 1u);
            if (!marker.empty()) *out_ += "<span class=\"marker\">" + marker + "</span>";
        }
        // A link that goes on from the line before needs a new tag, because closeLine closed the
        // old one with its div.
        if (linkActive_) openLinkTag();
    }

    void closeSpan() {
        // Forgetting the attributes even when no span is open makes the next openSpan start
        // afresh.
        haveAttributes_ = false;
        if (!spanOpen_) return;
        *out_ += "</span>";
        spanOpen_ = false;
    }

    void closeLine() {
        if (!lineOpen_) return;
        closeSpan();
        // linkActive_ stays set, which is how the next openLine knows that the link goes on.
        if (linkTagOpen_) {
            *out_ += "</a>";
            linkTagOpen_ = false;
        }
        *out_ += "</div>\n";
        lineOpen_ = false;
    }

    void openLinkTag() {
        const DocumentLink& l = links_[link_];
        if (external(l.target))
            *out_ += "<a class=\"ext\" title=\"" + externalLabel(l.target) + "\">";
        else
            *out_ += "<a href=\"#t" + std::to_string(l.target) + "\">";
        linkTagOpen_ = true;
    }

    void endLink() {
        closeSpan();
        if (linkTagOpen_) *out_ += "</a>";
        if (external(links_[link_].target))
            *out_ += "<span class=\"docname\"> [" + externalLabel(links_[link_].target) + "]</span>";
        linkTagOpen_ = linkActive_ = false;
        ++link_;
    }

    // Puts the characters that follow in the formatting of attribute word a
    // (a span of classes, or none for plain text).
    void openSpan(uint16_t a) {
        // Plain text opens no span, so spanOpen_ alone could not tell that its formatting is
        // already in force; haveAttributes_ does. Attribute word 0x0025 gives the classes "b z5".
        if (haveAttributes_ && spanAttributes_ == a) return;
        closeSpan();
        haveAttributes_ = true;
        spanAttributes_ = a;
        std::string c;
        auto add = [&](bool on, const char* name) {
            if (!on) return;
            if (!c.empty()) c += ' ';
            c += name;
        };
        const uint32_t size = a & 7, underline = (a >> 6) & 3;
        add(a & 0x08, "h");
        add(a & 0x10, "m");
        add(a & 0x20, "b");
        add(underline == 1, "u");
        add(a & 0x100, "i");
        add(a & 0x200, "s");
        add(a & 0x400, "sub");
        add(a & 0x800, "sup");
        std::string z = "z";
        z += std::to_string(size);
        add(size != 3, z.c_str());
        if (c.empty()) return;
        *out_ += "<span class=\"" + c + "\">";
        spanOpen_ = true;
    }

    void rule(const DocumentObject& o) {
        const uint32_t thickness = o.flags & 15;
        std::string style = "height:" + std::to_string(thickness == 0 ? 1 : thickness) + "px";
        // Bit 0x8000 of the word chooses the unit: 0x8032 is 50%, 0x0032 is 50px.
        if (o.flags & 0x80)
            style += (o.word & 0x8000) ? ";width:" + std::to_string(o.word & 0x7FFF) + "%"
                                       : ";width:" + std::to_string(o.word) + "px";
        // The style sheet centres a rule with automatic side margins; setting one of them to 0
        // moves the rule to that side.
        if (o.flags & 0x20) style += ";margin-right:0";
        if (o.flags & 0x40) style += ";margin-left:0";
        *out_ += std::string("<hr class=\"rule") + ((o.flags & 0x10) ? " solid" : "") + "\" style=\"" +
                 style + "\">";
    }

    bool image(const DocumentObject& o) {
        // Each bitmap is fetched and encoded once, and later places reuse its data URL. When the
        // source fails, its message goes to the caller's error and the whole page fails.
        auto cached = pngs_.find(o.imageNumber);
        if (cached == pngs_.end()) {
            std::string bitmap, error;
            if (!bitmaps_(o.imageNumber, &bitmap, &error)) {
                *error_ = error;
                return false;
            }
            const DocumentImage& im = d_.images.data[o.imageNumber];
            // The pixel rows start 16 bytes into the bitmap. The PNG has the size of the image
            // record, while the tag below shows it at the size the object asks for.
            const std::string png = pngFromBitmap(reinterpret_cast<const uint8_t*>(bitmap.data()) + 16,
                                                  im.width, im.height, im.rowBytes);
            cached = pngs_.emplace(o.imageNumber, "data:image/png;base64," + base64(png)).first;
        }
        std::string style;
        const uint32_t align = o.flags & 3, border = (o.flags >> 2) & 3;
        if (align == 1) style += "float:right;";
        if (align == 2) style += "display:block;margin:0 auto;";
        if (border != 0) style += "border:" + std::to_string(border) + "px solid #000;";
        *out_ += "<img class=\"pic\" alt=\"image " + std::to_string(o.imageNumber) + "\" width=\"" +
                 std::to_string(o.width) + "\" height=\"" + std::to_string(o.height) + "\"" +
                 (style.empty() ? "" : " style=\"" + style + "\"") + " src=\"" + cached->second + "\">";
        return true;
    }

    bool body() {
        const uint32_t length = d_.textLength;
        uint32_t pageEnd = 0, anchor = 0, object = 0, pageNumber = 1;
        // Runs up to and including the text length, so that anchors and objects placed after the
        // last character are written too; the break comes after them.
        for (uint32_t p = 0;; ++p) {
            // Page boundaries end the line; the last page's end is the text's end.
            for (; pageEnd < d_.pageEnds.count && d_.pageEnds.data[pageEnd] <= p; ++pageEnd) {
                // A boundary at the very start or end of the text draws no break, as no page would
                // lie on one side of it.
                if (d_.pageEnds.data[pageEnd] != p || p == 0 || p >= length) continue;
                closeLine();  // a link open here goes on in the next line
                ++pageNumber;
                *out_ += "<div class=\"pagebreak\" id=\"page" + std::to_string(pageNumber) + "\">page " +
                         std::to_string(pageNumber) + "</div>\n";
            }
            // A link's end is exclusive, so it closes before the character at that position. Links
            // that began inside it are then skipped: with 5..10 and 7..12, the second is dropped
            // at position 10, because anchors cannot nest.
            if (linkActive_ && links_[link_].end <= p) endLink();
            while (!linkActive_ && link_ < links_.size() && links_[link_].start < p) ++link_;  // overlapped
            for (; anchor < anchors_.size() && anchors_[anchor] <= p; ++anchor) {
                closeSpan();
                *out_ += "<span id=\"t" + std::to_string(anchors_[anchor]) + "\"></span>";
            }
            if (!linkActive_ && link_ < links_.size() && links_[link_].start == p && p < length) {
                openLine(p);
                closeSpan();
                // Set only after openLine, which would otherwise write a link tag of its own and
                // leave two open.
                linkActive_ = true;
                openLinkTag();
            }
            for (; object < objects_.size() && objects_[object].position <= p; ++object) {
                openLine(p);
                closeSpan();
                if (objects_[object].type == 1)
                    rule(objects_[object]);
                else if (!image(objects_[object]))
                    return false;
            }
            if (p >= length) break;
            const uint8_t c = d_.text[p];
            if (c == '\n') {
                // An empty line still needs its div, which the style sheet gives a minimum height.
                if (!lineOpen_) openLine(p, false);
                closeLine();
                continue;
            }
            openLine(p);
            uint16_t a, e;
            styleAt(p, &a, &e);
            openSpan(a);
            escapeInto(out_, codePointOf(c));
        }
        // Reached with a link still active when its end lies beyond the text.
        if (linkActive_) endLink();
        closeLine();
        return true;
    }

    const Document& d_;
    const BitmapSource& bitmaps_;
    std::vector<DocumentLink> links_;
    std::vector<DocumentObject> objects_;
    std::vector<uint32_t> anchors_;
    std::map<uint32_t, std::string> pngs_;
    std::string* out_ = nullptr;
    std::string* error_ = nullptr;
    // Cursors into the runs and links; they never go back, so a writer can write its page only
    // once.
    uint32_t run_ = 0;
    size_t link_ = 0;
    // linkActive_ says that the position is inside links_[link_], linkTagOpen_ that its tag is
    // open now. Between two lines of one link only the first is true.
    bool lineOpen_ = false, spanOpen_ = false, haveAttributes_ = false, linkActive_ = false,
         linkTagOpen_ = false;
    uint16_t spanAttributes_ = 0;
};

}  // namespace

// The number counts from 1 and is ignored by the three bullet types. Type 3 with number 28 gives
// "AB.".
std::string listMarker(uint32_t listType, uint32_t number) {
    switch (listType) {
        case 0:
            return "\xE2\x80\xA2";  // disc
        case 1:
            return "\xE2\x97\xA6";  // circle
        case 2:
            return "\xE2\x96\xAA";  // square
        case 3:
            return letters(number, 'A') + ".";
        case 4:
            return letters(number, 'a') + ".";
        case 5:
            return roman(number, true) + ".";
        case 6:
            return roman(number, false) + ".";
        case 7:
            return std::to_string(number) + ".";
        default:
            return "";
    }
}

// When this returns false, html holds the part of the page written so far. The reserved size is
// only an estimate, and the string grows as needed.
bool writeHtml(const Document& document, const BitmapSource& bitmaps, std::string* html, std::string* error) {
    html->clear();
    html->reserve(document.textLength + document.textLength / 2);
    PageWriter writer(document, bitmaps);
    return writer.write(html, error);
}

}  // namespace norvo::viewer
