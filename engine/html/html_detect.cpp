/*
 * Judges whether a file is HTML from its name and first characters, and finds a page's title.
 * isHtmlFile and getTitle each wrap a scan in a context of their own and release it afterwards;
 * the scans themselves consume the source they are given.
 */
#include "engine/html/html_detect.h"

#include "engine/html/lexer.h"
#include "engine/html/paths.h"

namespace norvo {

namespace {

constexpr uint32_t kLookAhead = 4096;  // bytes that are not white space examined

}  // namespace

bool isTextName(const char* path) {
    char extension[4];
    fileExtension(path, extension, sizeof extension, 1);
    return extension[0] == 't' && extension[1] == 'x' && extension[2] == 't';
}

bool looksLikeHtml(CharSource* in, const char* path) {
    if (isTextName(path)) return false;
    bool tagOpened = false;
    for (uint32_t n = 0; n < kLookAhead; ++n) {
        const int ch = skipSpace(in);
        if (ch == kEnd) return false;
        // The flag stays set, so in "x > y <p>" the first ">" is passed over and the second one
        // decides.
        if (ch == '<') tagOpened = true;
        if (ch == '>' && tagOpened) return true;
    }
    return false;
}

bool extractTitle(ParseContext* c, char* out, int lastIndex) {
    if (out != nullptr) out[0] = 0;
    c->page.titleText[0] = 0;
    for (uint32_t n = 0;; ++n) {
        // readTag takes a whole tag in one step, so a tag adds only its "<" to this count.
        if (n == kLookAhead) return false;
        const int ch = skipSpace(&c->source);
        if (ch == kEnd) return false;
        if (ch != '<') continue;
        readTag(&c->source, &c->tag);
        const ElementLookup e = lookupElement(c->tag.tagName);
        if (e.code == ElemHead && e.isEnd) return true;
        if (e.code == ElemTitle && !e.isEnd) break;
    }
    if (out == nullptr) return true;

    int32_t spaceState = 1;
    const TextRun run =
        readText(&c->source, &spaceState, reinterpret_cast<uint8_t*>(c->page.titleText), kTitleSize);
    uint32_t n = run.count;
    // A full buffer has no room for the NUL; dropping either the trailing space or the last
    // character makes it.
    if (n > 0 && c->page.titleText[n - 1] == ' ')
        --n;
    else if (n == kTitleSize)
        n = kTitleSize - 1;
    c->page.titleText[n] = 0;
    uint32_t i = 0;
    // The sign is tested before the cast, which would turn -1 into a huge limit. With lastIndex 4,
    // "Welcome" becomes "Welco", so out needs lastIndex + 2 bytes.
    for (; lastIndex >= 0 && i <= static_cast<uint32_t>(lastIndex) && i < n; ++i)
        out[i] = c->page.titleText[i];
    out[i] = 0;
    return true;
}

bool isHtmlFile(const HostCallbacks* host, const char* path, FileHandle handle) {
    ParseContext* c = createContext(host, handle);
    if (c == nullptr) return false;
    const bool html = looksLikeHtml(&c->source, path);
    releaseContext(host, c);
    return html;
}

bool getTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex) {
    // Cleared first, so out is a valid empty string even when the file cannot be opened.
    if (out != nullptr) out[0] = 0;
    FileHandle h = host->open(host->userData, path, OpenExisting);
    if (h == nullptr) return false;
    bool found = false;
    if (ParseContext* c = createContext(host, h)) {
        found = extractTitle(c, out, lastIndex);
        releaseContext(host, c);
    }
    host->close(host->userData, h);
    return found;
}

}  // namespace norvo
