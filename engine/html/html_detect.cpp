#include "engine/html/html_detect.h"

#include "engine/html/lexer.h"
#include "engine/html/paths.h"

namespace norvo {

namespace {

constexpr uint32_t kLookAhead = 4096;  // bytes that are not white space examined

}  // namespace

int isTextName(const char* path) {
    char extension[4];
    fileExtension(path, extension, sizeof extension, 1);
    return extension[0] == 't' && extension[1] == 'x' && extension[2] == 't' ? 1 : 0;
}

int looksLikeHtml(ParseContext* c, const char* path) {
    if (isTextName(path)) return 0;
    int tagOpened = 0;
    for (uint32_t n = 0; n < kLookAhead; ++n) {
        const int ch = skipSpace(c);
        if (ch == kEnd) return 0;
        if (ch == '<') tagOpened = 1;
        if (ch == '>' && tagOpened) return 1;
    }
    return 0;
}

int extractTitle(ParseContext* c, char* out, int lastIndex) {
    if (out != nullptr) out[0] = 0;
    c->titleText[0] = 0;
    for (uint32_t n = 0;; ++n) {
        if (n == kLookAhead) return 0;
        const int ch = skipSpace(c);
        if (ch == kEnd) return 0;
        if (ch != '<') continue;
        readTag(c);
        const ElementLookup e = lookupElement(c->tagName);
        if (e.code == ElemHead && e.isEnd) return 1;
        if (e.code == ElemTitle && !e.isEnd) break;
    }
    if (out == nullptr) return 1;

    int32_t spaceState = 1;
    const TextRun run = readText(c, &spaceState, reinterpret_cast<uint8_t*>(c->titleText), kTitleSize);
    uint32_t n = run.count;
    if (n > 0 && c->titleText[n - 1] == ' ')
        --n;
    else if (n == kTitleSize)
        n = kTitleSize - 1;
    c->titleText[n] = 0;
    uint32_t i = 0;
    for (; lastIndex >= 0 && i <= static_cast<uint32_t>(lastIndex) && i < n; ++i) out[i] = c->titleText[i];
    out[i] = 0;
    return 1;
}

int isHtmlFile(const HostCallbacks* host, const char* path, FileHandle handle) {
    ParseContext* c = createContext(host);
    if (c == nullptr) return 0;
    const int html = initContext(c, host, handle) ? looksLikeHtml(c, path) : 0;
    releaseContext(host, c);
    return html;
}

int getTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex) {
    if (out != nullptr) out[0] = 0;
    FileHandle h = host->open(host->userData, path, OpenExisting);
    if (h == nullptr) return 0;
    int found = 0;
    if (ParseContext* c = createContext(host)) {
        if (initContext(c, host, h)) found = extractTitle(c, out, lastIndex);
        releaseContext(host, c);
    }
    host->close(host->userData, h);
    return found;
}

}  // namespace norvo
