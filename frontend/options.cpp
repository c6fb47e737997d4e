#include "frontend/options.h"

#include <cstdint>
#include <cstring>

namespace norvo {

namespace {

constexpr int32_t kMaxCount = 9999;               // spaces or line breaks per break or tab
constexpr int32_t kDefaultSingleBreakSpaces = 1;  // -sLB
constexpr int32_t kDefaultTabLineBreaks = 2;      // -tLB
constexpr int32_t kDefaultTabSpaces = 8;          // -tS
constexpr uint16_t kDefaultImageWidth = 156;      // -Is, -Idef
constexpr uint32_t kMaxImageWidth = 65535;

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// true when s is white space, a sign and digits, and nothing after them.
bool isWholeNumber(const char* s, bool signAllowed) {
    while (isSpace(*s)) ++s;
    if (signAllowed && (*s == '+' || *s == '-')) ++s;
    if (!isDigit(*s)) return false;
    while (isDigit(*s)) ++s;
    return *s == 0;
}

// Says on warnings that the number text of option arg was read as value.
void warnNumber(FILE* warnings, const char* arg, const char* text, long value) {
    std::fprintf(warnings, "norvoc32: %s: \"%s\" is not a decimal number; read as %ld\n", arg, text, value);
}

// The -Is width: optional white space, then digits, held at 65535. A text
// without digits is not a width (false).
bool parseWidth(const char* s, uint16_t* width) {
    while (isSpace(*s)) ++s;
    if (!isDigit(*s)) return false;
    uint32_t v = 0;
    for (; isDigit(*s); ++s) {
        v = v * 10 + static_cast<uint32_t>(*s - '0');
        if (v > kMaxImageWidth) v = kMaxImageWidth + 1;
    }
    *width = static_cast<uint16_t>(v > kMaxImageWidth ? kMaxImageWidth : v);
    return true;
}

// The -I options after "-I" (arg is the whole argument). false when rest
// names none of them.
bool applyImageOption(const char* arg, const char* rest, ConversionOptions& o, FILE* warnings) {
    if (*rest == 0) {
        o.includeImages = 1;
    } else if (startsWith(rest, "alt")) {
        o.includeAltText = 1;
    } else if (*rest == 's') {
        uint16_t width = kDefaultImageWidth;
        if (rest[1] != 0 && !parseWidth(rest + 1, &width)) return false;
        if (rest[1] != 0 && !isWholeNumber(rest + 1, false)) warnNumber(warnings, arg, rest + 1, width);
        o.includeImages = 1;
        o.scaleImages = 1;
        o.maxImageWidth = width;
    } else if (*rest == 'c') {
        o.includeImages = 1;
        o.improveContrast = 1;
    } else if (startsWith(rest, "def")) {
        o.includeImages = 1;
        o.includeAltText = 1;
        o.scaleImages = 1;
        o.improveContrast = 1;
        o.ditherImages = 1;
        o.maxImageWidth = kDefaultImageWidth;
    } else if (*rest == 'd') {
        o.includeImages = 1;
        o.ditherImages = 1;
    } else {
        return false;
    }
    return true;
}

// A count option's value: its default when nothing follows, else number(n),
// with a warning when n is not a whole number.
int32_t countValue(const char* arg, const char* rest, int32_t byDefault, FILE* warnings) {
    if (*rest == 0) return byDefault;
    const int32_t value = parseNumber(rest);
    if (!isWholeNumber(rest, true)) warnNumber(warnings, arg, rest, value);
    return value;
}

// Applies one option (the whole argument, beginning with "-"). false when
// it is not one this program knows.
bool applyOption(const char* arg, Settings& s, FILE* warnings) {
    ConversionOptions& o = s.options;
    const char* rest = arg + 2;
    switch (arg[1]) {
        case '?':
        case 'h':
            s.showHelp = 1;
            return true;
        case 'i':
            s.givenTitle = rest;
            return true;
        case 'y':
            s.forceOverwrite = 1;
            return true;
        case 'T':
            o.forceText = 1;
            return true;
        case 'U':
            o.listUnresolvedLinks = 1;
            return true;
        case 'S':
            o.softPageBoundaries = 1;
            return true;
        case 'c':
            o.convertCR = 1;
            return true;
        case 'r':
            if (std::strcmp(rest, "CR") == 0) {
                o.removeCR = 1;
            } else if (std::strcmp(rest, "LF") == 0) {
                o.removeLF = 1;
            } else {
                return false;
            }
            return true;
        case 's':
            if (!startsWith(rest, "LB")) return false;
            o.singleBreakSpaces = countValue(arg, rest + 2, kDefaultSingleBreakSpaces, warnings);
            return true;
        case 't':
            if (startsWith(rest, "LB")) {
                o.tabLineBreaks = countValue(arg, rest + 2, kDefaultTabLineBreaks, warnings);
            } else if (*rest == 'S') {
                o.tabSpaces = countValue(arg, rest + 1, kDefaultTabSpaces, warnings);
            } else {
                return false;
            }
            return true;
        case 'd':
            if (*rest != 0) o.maxLinkDepth = countValue(arg, rest, o.maxLinkDepth, warnings);
            return true;
        case 'I':
            return applyImageOption(arg, rest, o, warnings);
        default:  // an unlisted letter, or a lone "-"
            return false;
    }
}

bool countInRange(int32_t count) { return count == -1 || (count >= 0 && count <= kMaxCount); }

}  // namespace

int32_t parseNumber(const char* s) {
    while (isSpace(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    constexpr int64_t kLimit = static_cast<int64_t>(INT32_MAX) + 1;
    int64_t v = 0;
    for (; isDigit(*s); ++s) {
        v = v * 10 + (*s - '0');
        if (v > kLimit) v = kLimit;
    }
    if (negative) return static_cast<int32_t>(-v);
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

Settings parseArguments(const std::vector<std::string>& args, FILE* out, FILE* warnings) {
    Settings s;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;  // every later argument is a name
        } else if (!optionsEnded && arg[0] == '-') {
            if (!applyOption(arg.c_str(), s, warnings))
                std::fprintf(out, "Unrecognized option ignored: %s\n", arg.c_str());
        } else if (!s.sourceName) {
            s.sourceName = arg;
        } else if (!s.destinationName) {
            s.destinationName = arg;
        } else {
            std::fprintf(out, "Extra parameter ignored: %s\n", arg.c_str());
        }
    }
    return s;
}

const char* settingsError(const Settings& s) {
    const ConversionOptions& o = s.options;
    if (!s.sourceName) return "Error: You must specify a source file name.\n";
    if (!countInRange(o.singleBreakSpaces))
        return "Error: The single line break to space count must be between 0 and 9999.\n";
    if (o.tabLineBreaks != -1 && o.tabSpaces != -1)
        return "Error: You may only use one of the tab conversion options.\n";
    if (!countInRange(o.tabLineBreaks))
        return "Error: The tab to line break count must be between 0 and 9999.\n";
    if (!countInRange(o.tabSpaces)) return "Error: The tab to space count must be between 0 and 9999.\n";
    return nullptr;
}

}  // namespace norvo
