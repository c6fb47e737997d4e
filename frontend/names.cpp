#include "frontend/names.h"

#include <cstring>

#include "engine/norvo.h"

namespace norvo {

namespace {

// The HTML title is asked for up to this index: 32 characters and a NUL.
constexpr int kTitleLastIndex = 31;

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

// A book's non-empty title (its package's dc:title).
std::optional<std::string> bookTitle(const std::string& sourceName, const HostCallbacks* host) {
    char title[kTitleLastIndex + 2] = {};
    if (!readBookTitle(host, sourceName.c_str(), title, kTitleLastIndex) || title[0] == 0)
        return std::nullopt;
    return std::string(title, strnlen(title, sizeof title));
}

// Rule 3: a non-empty HTML title.
std::optional<std::string> htmlTitle(const std::string& sourceName, const HostCallbacks* host) {
    char title[kTitleLastIndex + 2] = {};
    if (!readHtmlTitle(host, sourceName.c_str(), title, kTitleLastIndex) || title[0] == 0)
        return std::nullopt;
    return std::string(title, strnlen(title, sizeof title));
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

std::string documentTitle(const std::optional<std::string>& givenTitle, const std::string& sourceName,
                          const HostCallbacks* host) {
    if (givenTitle && !givenTitle->empty()) return *givenTitle;  // an empty -i gives no title
    if (auto t = databaseTitle(sourceName, host)) return *t;
    if (auto t = bookTitle(sourceName, host)) return *t;
    if (auto t = htmlTitle(sourceName, host)) return *t;
    return fileNamePart(sourceName);
}

}  // namespace norvo
