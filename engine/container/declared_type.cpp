// Declared media types: the Content-Type grammar of HTTP, cut down to what
// decides a page's type (type "/" subtype, then ";"-separated parameters of
// the form name "=" value, the value a token or a quoted string).
//
// REFERENCES: RFC 9110 section 8.3 (Content-Type), 5.6.6 (parameters).

#include "engine/container/declared_type.h"

namespace norvo {

namespace {

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// True when [p, end) equals word (lower case) without regard to case.
bool equalsFolded(const char* p, const char* end, const char* word) {
    for (; p < end && *word != 0; ++p, ++word) {
        if (foldCase(*p) != *word) return false;
    }
    return p == end && *word == 0;
}

// The end of the token at p: up to white space, ";" or the end.
const char* tokenEnd(const char* p) {
    while (*p != 0 && *p != ';' && !isBlank(*p)) ++p;
    return p;
}

}  // namespace

DeclaredType declaredType(const char* contentType) {
    const char* type = skipBlanks(contentType);
    const char* end = tokenEnd(type);
    if (equalsFolded(type, end, "text/html") || equalsFolded(type, end, "application/xhtml+xml"))
        return DeclaredType::Html;
    if (equalsFolded(type, end, "text/plain")) return DeclaredType::Text;
    const char* slash = type;
    while (slash < end && *slash != '/') ++slash;
    if (slash < end && slash + 1 < end && equalsFolded(type, slash, "image")) return DeclaredType::Image;
    return DeclaredType::Unknown;
}

bool declaresUtf8(const char* contentType) {
    const char* p = contentType;
    while (*p != 0) {
        // The next parameter: after a ";" outside a quoted value.
        bool quoted = false;
        while (*p != 0 && (quoted || *p != ';')) {
            if (*p == '"') quoted = !quoted;
            if (quoted && *p == '\\' && p[1] != 0) ++p;
            ++p;
        }
        if (*p == 0) return false;
        const char* name = skipBlanks(p + 1);
        const char* nameEnd = name;
        while (*nameEnd != 0 && *nameEnd != '=' && *nameEnd != ';' && !isBlank(*nameEnd)) ++nameEnd;
        const char* eq = skipBlanks(nameEnd);
        p = nameEnd;
        if (*eq != '=' || !equalsFolded(name, nameEnd, "charset")) continue;
        const char* value = skipBlanks(eq + 1);
        const bool inQuotes = *value == '"';
        if (inQuotes) ++value;
        const char* valueEnd = value;
        while (*valueEnd != 0 && (inQuotes ? *valueEnd != '"' : (*valueEnd != ';' && !isBlank(*valueEnd))))
            ++valueEnd;
        return equalsFolded(value, valueEnd, "utf-8") || equalsFolded(value, valueEnd, "utf8");
    }
    return false;
}

bool describeHandle(const HostCallbacks* host, FileHandle h, HandleOrigin* origin) {
    if (host->describe == nullptr || h == nullptr) return false;
    origin->contentType[0] = 0;
    origin->finalAddress[0] = 0;
    if (host->describe(host->userData, h, origin) == 0) return false;
    // Whatever the host wrote, both fields end within their buffers.
    origin->contentType[sizeof origin->contentType - 1] = 0;
    origin->finalAddress[sizeof origin->finalAddress - 1] = 0;
    return true;
}

DeclaredType declaredTypeOf(const HostCallbacks* host, FileHandle h) {
    HandleOrigin origin;
    return describeHandle(host, h, &origin) ? declaredType(origin.contentType) : DeclaredType::Unknown;
}

}  // namespace norvo
