#include "frontend/names.h"

#include <cstring>

#include "engine/norvo.h"

namespace norvo {

namespace {

// The HTML title keeps up to this index: 32 bytes and a NUL.
constexpr int kTitleLastIndex = 31;
// It is read whole, up to the longest TITLE the engine keeps, so that a
// character in UTF-8 is never cut before the title is transcoded.
constexpr int kTitleLongestIndex = 254;

// The document text of a title that is UTF-8 into *text; false for any
// other title, which is document text as it is.
bool transcoded(const std::string& title, std::string* text) {
    text->assign(transcodedTitleCapacity(static_cast<uint32_t>(title.size())), '\0');
    if (!transcodeTitle(title.c_str(), static_cast<uint32_t>(title.size()), text->data(),
                        static_cast<uint32_t>(text->size())))
        return false;
    text->resize(std::strlen(text->c_str()));
    return true;
}

DocumentTitle asDocumentText(const std::string& title) {
    std::string text;
    return transcoded(title, &text) ? DocumentTitle{text, title} : DocumentTitle{title, title};
}

// The first count characters of a title in UTF-8 (a byte that does not
// continue a character starts one).
std::string firstCharacters(const std::string& s, size_t count) {
    size_t end = 0;
    for (size_t characters = 0; end < s.size(); ++end) {
        if ((static_cast<uint8_t>(s[end]) & 0xC0) != 0x80 && characters++ == count) break;
    }
    return s.substr(0, end);
}

// Where the file name of source begins, and where its extension begins
// (source.size() when it has none).
struct NameParts {
    size_t name;
    size_t extension;
};

NameParts splitName(const std::string& source) {
    size_t slash = source.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = source.rfind('.');
    size_t extension = dot != std::string::npos && dot > name ? dot : source.size();
    return {name, extension};
}

// Rule 2: the name of a "TEXt" or "ZuTa" database.
std::optional<std::string> databaseTitle(const std::string& sourceName, const HostCallbacks* host) {
    char name[33];
    if (!readDatabaseName(host, sourceName.c_str(), name)) return std::nullopt;
    return std::string(name);
}

// A book's non-empty title (its package's dc:title, already document text).
std::optional<std::string> bookTitle(const std::string& sourceName, const HostCallbacks* host) {
    char title[kTitleLastIndex + 2] = {};
    if (!readBookTitle(host, sourceName.c_str(), title, kTitleLastIndex) || title[0] == 0)
        return std::nullopt;
    return std::string(title, strnlen(title, sizeof title));
}

// Rule 3: a non-empty HTML title, cut to 32 bytes of document text (and,
// when it was UTF-8, shown to 32 characters).
std::optional<DocumentTitle> htmlTitle(const std::string& sourceName, const HostCallbacks* host) {
    char title[kTitleLongestIndex + 2] = {};
    bool fromUtf8Page = false;
    if (!readHtmlTitle(host, sourceName.c_str(), title, kTitleLongestIndex, &fromUtf8Page))
        return std::nullopt;
    const std::string raw(title, strnlen(title, sizeof title));
    constexpr size_t kKept = kTitleLastIndex + 1;
    DocumentTitle t;
    // A UTF-8 page's title is document text already; any other follows the
    // UTF-8 test of titles.
    if (!fromUtf8Page && transcoded(raw, &t.text)) {
        if (t.text.size() > kKept) t.text.resize(kKept);
        t.shown = firstCharacters(raw, kKept);
    } else {
        t.text = t.shown = raw.substr(0, kKept);
    }
    if (t.text.empty()) return std::nullopt;
    return t;
}

bool hasFoldedPrefix(const std::string& s, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= s.size()) return false;
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

// The file name part of a web address (see fileNamePart).
std::string webNamePart(const std::string& address) {
    const size_t hostStart = address.find("//") + 2;
    size_t hostEnd = address.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = address.size();
    size_t pathEnd =
        hostEnd < address.size() && address[hostEnd] == '/' ? address.find_first_of("?#", hostEnd) : hostEnd;
    if (pathEnd == std::string::npos) pathEnd = address.size();
    std::string path = address.substr(hostEnd, pathEnd - hostEnd);
    while (!path.empty()) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        const std::string segment = path.substr(path.rfind('/') + 1);
        if (!segment.empty() && segment != "." && segment != "..") return fileNamePart(segment);
        path.erase(path.rfind('/') + 1);
    }
    std::string host = address.substr(hostStart, hostEnd - hostStart);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
    return host;
}

}  // namespace

bool isWebAddress(const std::string& name) {
    return hasFoldedPrefix(name, "http://") || hasFoldedPrefix(name, "https://");
}

std::string deriveDestinationName(const std::string& source) {
    if (isWebAddress(source)) return webNamePart(source) + ".pdb";
    return source.substr(0, splitName(source).extension) + ".pdb";
}

std::string fileNamePart(const std::string& source) {
    if (isWebAddress(source)) return webNamePart(source);
    NameParts p = splitName(source);
    return source.substr(p.name, p.extension - p.name);
}

DocumentTitle documentTitle(const std::optional<std::string>& givenTitle, const std::string& sourceName,
                            const HostCallbacks* host) {
    if (givenTitle) {
        DocumentTitle t = asDocumentText(*givenTitle);
        if (!t.text.empty()) return t;  // an empty -i gives no title
    }
    if (auto t = databaseTitle(sourceName, host)) return {*t, *t};
    if (auto t = bookTitle(sourceName, host)) return {*t, *t};
    if (auto t = htmlTitle(sourceName, host)) return *t;
    return asDocumentText(fileNamePart(sourceName));
}

}  // namespace norvo
