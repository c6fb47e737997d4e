/*
 * Decodes the reference after a consumed "&" to a single byte, by arithmetic and a code point
 * table for numbers and by an incremental table walk for names. The source can only be read
 * forwards, so both decoders count the bytes they take; fail hands exactly that many back, while
 * accept returns at most the one byte read past the reference. Both lookups depend on the sort
 * order of their tables, so a new row must go in its sorted place and the count constant must
 * change with it.
 */
#include "engine/html/char_refs.h"

#include "engine/html/char_source.h"

namespace norvo {

// Entity name -> Windows-1252 byte (the suits at 0x8D-0x90); sorted by the
// names' byte values, so capitals come first.
const NamedReference kNamedReferences[kNamedReferenceCount] = {
    {"AElig", 0xC6},  {"Aacute", 0xC1}, {"Acirc", 0xC2},  {"Agrave", 0xC0}, {"Aring", 0xC5},
    {"Atilde", 0xC3}, {"Auml", 0xC4},   {"Ccedil", 0xC7}, {"Dagger", 0x87}, {"ETH", 0xD0},
    {"Eacute", 0xC9}, {"Ecirc", 0xCA},  {"Egrave", 0xC8}, {"Euml", 0xCB},   {"Iacute", 0xCD},
    {"Icirc", 0xCE},  {"Igrave", 0xCC}, {"Iuml", 0xCF},   {"Ntilde", 0xD1}, {"OElig", 0x8C},
    {"Oacute", 0xD3}, {"Ocirc", 0xD4},  {"Ograve", 0xD2}, {"Oslash", 0xD8}, {"Otilde", 0xD5},
    {"Ouml", 0xD6},   {"Scaron", 0x8A}, {"THORN", 0xDE},  {"Uacute", 0xDA}, {"Ucirc", 0xDB},
    {"Ugrave", 0xD9}, {"Uuml", 0xDC},   {"Yacute", 0xDD}, {"Yuml", 0x9F},   {"aacute", 0xE1},
    {"acirc", 0xE2},  {"acute", 0xB4},  {"aelig", 0xE6},  {"agrave", 0xE0}, {"amp", 0x26},
    {"aring", 0xE5},  {"atilde", 0xE3}, {"auml", 0xE4},   {"bdquo", 0x84},  {"brvbar", 0xA6},
    {"bull", 0x95},   {"ccedil", 0xE7}, {"cedil", 0xB8},  {"cent", 0xA2},   {"circ", 0x88},
    {"clubs", 0x8E},  {"copy", 0xA9},   {"curren", 0xA4}, {"dagger", 0x86}, {"deg", 0xB0},
    {"diams", 0x8D},  {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA},  {"egrave", 0xE8},
    {"eth", 0xF0},    {"euml", 0xEB},   {"frac12", 0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE},
    {"gt", 0x3E},     {"hearts", 0x8F}, {"hellip", 0x85}, {"iacute", 0xED}, {"icirc", 0xEE},
    {"iexcl", 0xA1},  {"igrave", 0xEC}, {"iquest", 0xBF}, {"iuml", 0xEF},   {"laquo", 0xAB},
    {"ldquo", 0x93},  {"lsaquo", 0x8B}, {"lsquo", 0x91},  {"lt", 0x3C},     {"macr", 0xAF},
    {"mdash", 0x97},  {"micro", 0xB5},  {"middot", 0xB7}, {"nbsp", 0xA0},   {"ndash", 0x96},
    {"not", 0xAC},    {"ntilde", 0xF1}, {"oacute", 0xF3}, {"ocirc", 0xF4},  {"oelig", 0x9C},
    {"ograve", 0xF2}, {"ordf", 0xAA},   {"ordm", 0xBA},   {"oslash", 0xF8}, {"otilde", 0xF5},
    {"ouml", 0xF6},   {"para", 0xB6},   {"permil", 0x89}, {"plusmn", 0xB1}, {"pound", 0xA3},
    {"quot", 0x22},   {"raquo", 0xBB},  {"rdquo", 0x94},  {"reg", 0xAE},    {"rsaquo", 0x9B},
    {"rsquo", 0x92},  {"sbquo", 0x82},  {"scaron", 0x9A}, {"sect", 0xA7},   {"shy", 0xAD},
    {"spades", 0x90}, {"sup1", 0xB9},   {"sup2", 0xB2},   {"sup3", 0xB3},   {"szlig", 0xDF},
    {"thorn", 0xFE},  {"tilde", 0x98},  {"times", 0xD7},  {"trade", 0x99},  {"uacute", 0xFA},
    {"ucirc", 0xFB},  {"ugrave", 0xF9}, {"uml", 0xA8},    {"uuml", 0xFC},   {"yacute", 0xFD},
    {"yen", 0xA5},    {"yuml", 0xFF},
};

// Code point above 255 -> Windows-1252 byte (the suits at 0x8D-0x90);
// sorted by code point.
const CodePointReference kCodePointReferences[kCodePointReferenceCount] = {
    {338, 0x8C},  {339, 0x9C},  {352, 0x8A},  {353, 0x9A},  {376, 0x9F},  {710, 0x88},  {732, 0x98},
    {8211, 0x96}, {8212, 0x97}, {8216, 0x91}, {8217, 0x92}, {8218, 0x82}, {8220, 0x93}, {8221, 0x94},
    {8222, 0x84}, {8224, 0x86}, {8225, 0x87}, {8226, 0x95}, {8230, 0x85}, {8240, 0x89}, {8249, 0x8B},
    {8250, 0x9B}, {8482, 0x99}, {9824, 0x90}, {9827, 0x8E}, {9829, 0x8F}, {9830, 0x8D},
};

namespace {

// Bounds what fail has to push back: at most 1029 bytes, being the "#", 1023 zeros and five more
// characters.
constexpr uint32_t kMaxLeadingZeros = 1023;  // one more makes the reference fail
// Four digits are enough for the largest code point in the table, 9830.
constexpr uint32_t kMaxSignificantDigits = 4;
// Also the size of the read buffer, which is why the count is tested before another character is
// stored.
constexpr uint32_t kMaxExamined = 32;  // characters a named reference may read

inline bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Gives up a reference: the consumed bytes are read again, "&" stands.
int fail(CharSource* in, uint32_t consumed) {
    // consumed must be the exact number of bytes read after the "&"; a wrong count would lose or
    // repeat text.
    pushBack(in, consumed);
    return '&';
}

// Ends a reference that decoded: a ";" is taken, any other byte is left.
int accept(CharSource* in, int next, int byte) {
    // The end of input is not a byte and cannot be pushed back.
    if (next != ';' && next != kEnd) pushBack(in, 1);
    return byte;
}

int decodeNumeric(CharSource* in) {
    // decodeReference has already read it, but a failure must return it too.
    uint32_t consumed = 1;  // the "#"
    int ch = readChar(in);
    uint32_t zeros = 0;
    while (ch == '0') {
        ++consumed;
        if (++zeros > kMaxLeadingZeros) return fail(in, consumed);
        ch = readChar(in);
    }
    // From here consumed includes ch, the character being looked at, unless the input has ended.
    if (ch != kEnd) ++consumed;
    // Zeros alone do not make a number: "&#0;" arrives here with ";" and all three characters are
    // read again.
    if (!isDigit(ch)) return fail(in, consumed);
    uint32_t value = 0, digits = 0;
    while (isDigit(ch)) {
        // The fifth digit is already counted in consumed, so it is returned along with the others.
        if (++digits > kMaxSignificantDigits) return fail(in, consumed);
        value = value * 10 + static_cast<uint32_t>(ch - '0');
        ch = readChar(in);
        if (ch != kEnd) ++consumed;
    }
    // "&#0065;" skips two zeros and yields 65, the letter A. Values 128 to 255 are returned as
    // they are, without a table lookup.
    if (value < 256) return accept(in, ch, static_cast<int>(value));
    // Bisects for the first row whose code point is not below value; 8212 finds the byte 0x97.
    uint32_t low = 0, high = kCodePointReferenceCount;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        if (kCodePointReferences[middle].codePoint < value)
            low = middle + 1;
        else
            high = middle;
    }
    // The end test comes first because low may lie one past the last row. "&#8364;" has no row, so
    // its six characters after the "&" go back.
    if (low == kCodePointReferenceCount || kCodePointReferences[low].codePoint != value)
        return fail(in, consumed);
    return accept(in, ch, kCodePointReferences[low].byte);
}

int decodeNamed(CharSource* in, int first) {
    // The first row whose name begins with first.
    uint32_t low = 0, high = kNamedReferenceCount;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        // Compared as unsigned, like first, so that bytes above 127 order the same way on both
        // sides.
        if (static_cast<uint8_t>(kNamedReferences[middle].name[0]) < first)
            low = middle + 1;
        else
            high = middle;
    }
    // Only the first character has been read so far, hence the 1.
    if (low == kNamedReferenceCount || static_cast<uint8_t>(kNamedReferences[low].name[0]) != first)
        return fail(in, 1);

    uint8_t read[kMaxExamined];
    read[0] = static_cast<uint8_t>(first);
    uint32_t count = 1;    // characters read after the "&"
    uint32_t matched = 1;  // leading characters of the row's name matched
    uint32_t row = low;
    for (;;) {
        const auto* name = reinterpret_cast<const uint8_t*>(kNamedReferences[row].name);
        // Stopping at the first complete name is right only while no name is a prefix of another.
        // The extra character read here lets accept take a ";" or leave anything else.
        if (name[matched] == 0) return accept(in, readChar(in), kNamedReferences[row].byte);
        if (count == kMaxExamined) return fail(in, count);
        const int ch = readChar(in);
        // The name is still incomplete, so a ";" ends the attempt. It was read but not stored in
        // read, hence count + 1.
        if (ch == kEnd || ch == ';') return fail(in, ch == kEnd ? count : count + 1);
        read[count++] = static_cast<uint8_t>(ch);
        // Find the row the characters read so far still begin, walking on
        // while they sort after the row's name.
        for (;;) {
            name = reinterpret_cast<const uint8_t*>(kNamedReferences[row].name);
            uint32_t i = 0;
            while (i < count && name[i] == read[i]) ++i;
            // For "&notin;" the "o" moves the row from nbsp past ndash to not, the "t" completes
            // that name, and the "i" read next is put back.
            if (i == count) {
                matched = count;
                break;
            }
            // Rows are sorted, so once the input sorts before this name no later row can match
            // either.
            if (name[i] == 0 || read[i] < name[i]) return fail(in, count);
            // The bound is tested before the new row is touched, and leaving the rows that share
            // the first character ends the search.
            if (++row == kNamedReferenceCount || static_cast<uint8_t>(kNamedReferences[row].name[0]) != first)
                return fail(in, count);
        }
    }
}

}  // namespace

// A "&" at the very end of the input has nothing to give back and stands for itself.
int decodeReference(CharSource* in) {
    const int ch = readChar(in);
    if (ch == kEnd) return '&';
    if (ch == '#') return decodeNumeric(in);
    // The character just read is passed along because it selects the table rows to search.
    return decodeNamed(in, ch);
}

}  // namespace norvo
