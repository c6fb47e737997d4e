/*
 * Runs the engine's HTML parser on one page and turns its binary working files into plain records
 * that tests can compare. parseHtmlPage opens five temporary files, wires them into a parse
 * context, registers the page and parses it. It then copies each stream out of the host and hands
 * it to the decoder for its layout. The decoders share only the ParsedPage they append to, and
 * they stop at a truncated record, keeping what came before it.
 */
#include "tests/support/html_page.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/html/link_registry.h"
#include "engine/html/parse_context.h"
#include "engine/html/paths.h"
#include "engine/html/tag_handlers.h"
#include "engine/html/text_emit.h"

namespace norvo::test {

namespace {

// Copies bytes in the machine's own order, so the offset need not be aligned. Nothing is
// bounds-checked here; callers first make sure that the bytes exist.
uint32_t u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

uint16_t u16(const std::string& s, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

// Entries are 60 bytes apart, with the position at 0 and the style from byte 4. A partial entry at
// the end is dropped.
void decodeStyles(const std::string& s, ParsedPage* p) {
    for (size_t at = 0; at + 60 <= s.size(); at += 60) {
        StyleEntryRecord e;
        e.pos = u32(s, at);
        std::memcpy(&e.style, s.data() + at + 4, sizeof(StyleRecord));
        p->styles.push_back(e);
    }
}

// Each item is a 44-byte header and then its payload, whose length stands at byte 8. With a
// 10-byte payload the next item starts 54 bytes further on.
void decodeItems(const std::string& s, ParsedPage* p) {
    for (size_t at = 0; at + 44 <= s.size();) {
        ItemRecord r;
        std::memcpy(r.header, s.data() + at, 44);
        r.pos = u32(s, at);
        r.kind = u32(s, at + 4);
        uint32_t len = u32(s, at + 8);
        if (at + 44 + len > s.size()) break;
        r.payload = s.substr(at + 44, len);
        p->items.push_back(r);
        at += 44 + len;
    }
}

void decodeLinks(const std::string& s, ParsedPage* p) {
    for (size_t at = 0; at + 32 <= s.size();) {
        LinkRecord l;
        l.start = u32(s, at + 4);
        l.end = u32(s, at + 8);
        l.target = u32(s, at + 12);
        l.flags = static_cast<uint8_t>(s[at + 16]);
        l.depth = static_cast<uint8_t>(s[at + 17]);
        // Two variable strings follow the 32 fixed bytes, address first, so both lengths are
        // needed to find the fragment and the next link.
        uint16_t al = u16(s, at + 28), fl = u16(s, at + 30);
        if (at + 32 + al + fl > s.size()) break;
        l.address = s.substr(at + 32, al);
        l.fragment = s.substr(at + 32 + al, fl);
        p->links.push_back(l);
        at += 32 + al + fl;
    }
}

// The page list from offset 0, and the anchors of the first page.
void decodePages(const std::string& s, ParsedPage* p) {
    int32_t at = s.size() >= 40 ? 0 : -1;
    // Pages form a linked list: the first word of a record is the offset of the next, and a
    // negative one ends it. The guard stops a list that loops back on itself.
    for (int guard = 0; at >= 0 && static_cast<size_t>(at) + 40 <= s.size() && guard < 100000; ++guard) {
        PageRecord r;
        r.offset = at;
        r.textStart = static_cast<int32_t>(u32(s, at + 24));
        r.firstFrame = static_cast<int32_t>(u32(s, at + 32));
        r.depth = u16(s, at + 36);
        r.address = s.substr(at + 40, u16(s, at + 38));
        // Byte 4 of the record holds the anchor count and byte 8 the offset of the first anchor.
        // Anchors lie one after another, each 12 bytes plus its name, so a 5-byte name moves on by
        // 17.
        if (p->pages.empty()) {
            uint32_t count = u32(s, at + 4);
            int32_t a = static_cast<int32_t>(u32(s, at + 8));
            for (uint32_t i = 0; i < count && a >= 0 && static_cast<size_t>(a) + 12 <= s.size(); ++i) {
                AnchorRecord an;
                an.position = u32(s, a);
                uint16_t len = u16(s, a + 10);
                an.name = s.substr(a + 12, len);
                p->anchors.push_back(an);
                a += 12 + len;
            }
        }
        p->pages.push_back(r);
        at = static_cast<int32_t>(u32(s, at));
    }
}

}  // namespace

uint32_t ItemRecord::word(int offset) const {
    uint32_t v;
    std::memcpy(&v, header + offset, 4);
    return v;
}

uint16_t ItemRecord::half(int offset) const {
    uint16_t v;
    std::memcpy(&v, header + offset, 2);
    return v;
}

ParsedPage parseHtmlPage(TestHost& host, const std::string& html, const PageSetup& setup) {
    ParsedPage p;
    host.setFile(setup.path, html);
    const HostCallbacks* cb = host.callbacks();
    ParseContext* c = createContext(cb, nullptr);
    FileHandle files[5] = {};
    for (FileHandle& f : files) f = cb->openTemp(cb->userData);
    FileHandle page = cb->open(cb->userData, setup.path.c_str(), 0);
    // Setup failures are only noted, not returned on, so the code at the end still releases
    // whatever was obtained.
    bool ready = c != nullptr && page != nullptr;
    for (FileHandle f : files) ready = ready && f != nullptr;
    uint32_t offset = 0;
    if (ready) {
        c->options = setup.options;
        c->text.textStream = files[0];
        c->text.styleStream = files[1];
        c->registry.linkStream = files[2];
        c->registry.pageStream = files[3];
        c->items.itemStream = files[4];
        installProgressHook(c);
        // The order matters: addPage fills in the offset that beginPage takes, and a failed step
        // keeps the later ones from running.
        ready = addPage(c, 0, setup.path.c_str(), &offset) && attachPage(c, 0, page) && beginPage(c, offset);
    }
    if (ready) {
        directoryOf(setup.path.c_str(), c->page.baseUrl);
        std::strcpy(c->page.pagePath, setup.path.c_str());
        p.result = setup.asText ? readTextPage(c) : parsePage(c);
        completePageEntry(c);
        p.title = c->page.titleText;
        p.canceled = c->source.canceled;
        p.textPos = c->text.textPos;
        p.globalLinks = c->registry.globalLinkCount;
        p.documentLinks = c->registry.documentLinkCount;
        // The streams must be read before the handles are closed below, because the host returns
        // empty contents for a closed handle.
        p.text = host.contents(files[0]);
        decodeStyles(host.contents(files[1]), &p);
        decodeLinks(host.contents(files[2]), &p);
        decodePages(host.contents(files[3]), &p);
        decodeItems(host.contents(files[4]), &p);
    } else {
        p.setupFailed = true;
    }
    if (page != nullptr) cb->close(cb->userData, page);
    for (FileHandle f : files)
        if (f != nullptr) cb->close(cb->userData, f);
    releaseContext(cb, c);
    // Taken last, after the fixture has closed its own files, so that these do not show up as
    // leftovers of the parse.
    p.leftovers = host.leftovers();
    return p;
}

ParsedPage parseHtmlPage(const std::string& html, const PageSetup& setup) {
    TestHost host;
    return parseHtmlPage(host, html, setup);
}

// The entry must exist. The last one runs to the end of the text: with entries at 0 and 5 in 12
// bytes of text, entry 1 gives bytes 5 to 11.
std::string styledRun(const ParsedPage& p, size_t entry) {
    uint32_t from = p.styles[entry].pos;
    uint32_t to =
        entry + 1 < p.styles.size() ? p.styles[entry + 1].pos : static_cast<uint32_t>(p.text.size());
    return p.text.substr(from, to - from);
}

}  // namespace norvo::test
