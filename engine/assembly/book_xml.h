// A small XML scanner for the documents that describe a book: the
// container, the package document and the tables of contents.
//
// It walks a document held in memory and stops at every start tag, end tag
// and run of text. Element and attribute names are given without their
// namespace prefix ("dc:title" is "title", "epub:type" is "type"), which is
// all these documents need: their vocabularies do not reuse local names
// across namespaces where it matters. Comments, processing instructions
// and the document type declaration are passed over; CDATA sections are
// text. Attribute values have their references decoded (the five named
// ones and numeric ones, written as UTF-8) and stay bytes: they are
// addresses and identifiers, never shown. Text is decoded and transcoded
// to document bytes by appendText.
//
// Malformed markup never stops the walk before the end of the buffer: an
// unterminated construct ends the document. Names and values longer than
// their buffers are cut.
#pragma once

#include <cstdint>

#include "engine/core/cp1252.h"

namespace norvo {

constexpr uint32_t kXmlNameCapacity = 64;
constexpr uint32_t kXmlMaxAttributes = 32;
constexpr uint32_t kXmlAttributePool = 8192;

enum class XmlToken : uint8_t {
    Start,  // a start tag (selfClosing when written <x/>)
    End,    // an end tag
    Text,   // character data between tags
    Done,   // the end of the document
};

struct XmlScanner {
    const uint8_t* at;
    const uint8_t* end;
    // The current token.
    XmlToken token;
    bool selfClosing;
    bool cdata;                   // text from a CDATA section: no references
    char name[kXmlNameCapacity];  // local name of the tag
    const uint8_t* text;          // Text: the raw bytes
    uint32_t textLength;
    uint32_t attributeCount;
    uint16_t attributeName[kXmlMaxAttributes];   // offsets in pool
    uint16_t attributeValue[kXmlMaxAttributes];  // offsets in pool
    char pool[kXmlAttributePool];
};

void startXml(XmlScanner* x, const uint8_t* bytes, uint32_t size);

// Moves to the next token and returns it.
XmlToken nextXml(XmlScanner* x);

// The decoded value of the current tag's attribute of that local name
// (compared exactly), or null.
const char* xmlAttribute(const XmlScanner* x, const char* localName);

// Whether the current tag has this local name.
bool isTag(const XmlScanner* x, const char* localName);

// Whether the white-space separated list value holds word.
bool hasWord(const char* value, const char* word);

// Text gathered for a title or a label: decoded, transcoded from UTF-8 to
// document bytes, white space collapsed to single spaces and trimmed, cut
// at capacity - 1 bytes and kept NUL-terminated.
struct TextCollector {
    char* out;
    uint32_t capacity;
    uint32_t length;
    bool pendingSpace;
    Utf8Decoder utf8;
};

void startText(TextCollector* t, char* out, uint32_t capacity);

// Appends the current Text token.
void appendText(TextCollector* t, const XmlScanner* x);

// Ends a sequence left incomplete.
void finishText(TextCollector* t);

}  // namespace norvo
