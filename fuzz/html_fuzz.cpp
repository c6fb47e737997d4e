// Arbitrary bytes as an HTML page on the test host: first read by the lexer
// the way the tag dispatcher reads a page (text runs, tags, raw content, the
// string interlude for alternative text), with detection and title
// extraction on the same bytes; then parsed by the whole dispatcher as the
// start page of a conversion, with its working files, links and items. The
// first byte picks a host fault (a failed seek, read, write or allocation,
// or a cancel) so that failures in the middle of a tag, a reference, a
// pushBack or a handler are reached too; the second the image options.
//
// The process stops on a broken invariant of the current tag (counts,
// pool bounds, null pointers, an unterminated name) or of a text run, on a
// text whose length is not the document position, and on anything left
// open on the host.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/html/html_detect.h"
#include "engine/html/lexer.h"
#include "engine/html/parse_context.h"
#include "tests/support/html_page.h"
#include "tests/support/test_host.h"

namespace {

using namespace norvo;

void check(bool ok) {
    if (!ok) std::abort();
}

bool inPoolOrEmpty(const ParseContext* c, const char* p) {
    if (p == nullptr) return false;
    if (p >= c->tag.pool && p < c->tag.pool + kAttributePoolSize)
        return std::memchr(p, 0, c->tag.pool + kAttributePoolSize - p);
    return *p == 0;
}

void checkTag(const ParseContext* c) {
    check(std::memchr(c->tag.tagName, 0, kTagNameSize) != nullptr);
    check(c->tag.attrCount >= 0 && c->tag.attrCount <= static_cast<int32_t>(kMaxAttributes));
    check(c->tag.poolUsed >= 0 && c->tag.poolUsed <= static_cast<int32_t>(kAttributePoolSize));
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        check(inPoolOrEmpty(c, c->tag.attrs[i].name));
        check(inPoolOrEmpty(c, c->tag.attrs[i].value));
    }
}

struct Cancel {
    int32_t at;
    int32_t calls = 0;
};

int32_t cancelHook(void* arg, int32_t percent) {
    check(percent >= 0 && percent <= 100);
    auto* k = static_cast<Cancel*>(arg);
    return ++k->calls == k->at ? 1 : 0;
}

// The dispatcher's reading loop without its output.
void lexPage(ParseContext* c) {
    int preformatted = 0;
    for (;;) {
        int32_t spaceState = c->text.spaceState;
        const TextRun run = preformatted ? readPreformatted(&c->source, c->text.chunk, kTextChunkSize)
                                         : readText(&c->source, &spaceState, c->text.chunk, kTextChunkSize);
        c->text.spaceState = spaceState;
        check(run.count <= kTextChunkSize);
        if (run.terminator == kEnd) return;
        if (run.terminator != '<') continue;
        readTag(&c->source, &c->tag);
        checkTag(c);
        const ElementLookup e = lookupElement(c->tag.tagName);
        alignmentValue(&c->tag);
        for (int32_t i = 0; i < c->tag.attrCount; ++i) {
            listTypeValue(c->tag.attrs[i].value);
            integerValue(c->tag.attrs[i].value);
        }
        switch (e.code) {
            case ElemScript:
            case ElemStyle:
                if (!skipToEndTag(&c->source, &c->tag, e.code, e.isEnd)) return;
                break;
            case ElemPre:
                preformatted = !e.isEnd;
                break;
            case ElemXmp: {
                if (e.isEnd) break;
                TextRun piece;
                do {
                    piece = readLiteral(&c->source, c->text.chunk, kTextChunkSize);
                    check(piece.count <= kTextChunkSize);
                } while (piece.terminator == 0);
                break;
            }
            case ElemImg: {
                const char* alt = attributeValue(&c->tag, AttrAlt);
                if (alt == nullptr) break;
                // Copied out of the pool, as the string must outlive no tag.
                std::string text(alt);
                beginString(&c->source, text.c_str());
                int32_t state = 1;
                TextRun piece;
                do piece = readText(&c->source, &state, c->text.chunk, kTextChunkSize);
                while (piece.terminator != kEnd);
                endString(&c->source);
                break;
            }
            default:
                break;
        }
    }
}

// The lexer alone on the page, with the fault picked by the first byte.
void lexAlone(const std::string& page, uint8_t pick) {
    test::TestHost host;
    host.setFile("page.htm", page);
    const HostCallbacks* cb = host.callbacks();
    FileHandle h = cb->open(cb->userData, "page.htm", 0);
    auto c = std::make_unique<ParseContext>();
    c->host = cb;
    c->source.host = cb;
    c->text.host = cb;
    c->source.sourceHandle = h;
    c->source.sourceSize = static_cast<uint32_t>(cb->seek(cb->userData, h, 0, 2));
    c->text.spaceState = 1;
    Cancel cancel{0};
    const int fault = pick >> 6, nth = (pick & 0x3F) + 1;
    if (fault == 1) host.failSeek = host.seekCalls + nth;
    if (fault == 2) host.failRead = host.readCalls + nth;
    if (fault == 3) {
        cancel.at = nth;
        c->source.progressHook = cancelHook;
        c->source.progressArg = &cancel;
    }
    lexPage(c.get());
    check(readChar(&c->source) == kEnd);

    restartAt(&c->source, 0);
    looksLikeHtml(&c->source, "page.htm");
    restartAt(&c->source, 0);
    char title[33];
    if (extractTitle(c.get(), title, 31)) check(std::strlen(title) <= 32);
    cb->close(cb->userData, h);
    check(host.leftovers().empty());
}

// The page parsed by the dispatcher as the start page of a conversion.
void parseWhole(const std::string& page, uint8_t pick, uint8_t options) {
    test::TestHost host;
    const int fault = pick >> 5, nth = (pick & 0x1F) + 1;
    int* faults[] = {nullptr,         &host.failSeek,         &host.failRead,     &host.failWrite,
                     &host.failAlloc, &host.cancelAtProgress, &host.failOpenTemp, nullptr};
    if (faults[fault] != nullptr) *faults[fault] = nth;
    test::PageSetup setup;
    setup.options.includeImages = options & 1;
    setup.options.includeAltText = (options >> 1) & 1;
    const test::ParsedPage p = test::parseHtmlPage(host, page, setup);
    if (p.result == 1 && host.failWrite == 0) check(p.text.size() == p.textPos);
    check(p.leftovers.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string page(reinterpret_cast<const char*>(data + 2), size - 2);
    lexAlone(page, data[0]);
    parseWhole(page, data[0], data[1]);
    return 0;
}
