// One HTML page parsed on a test host, with everything the parse produced
// decoded from the working files: the document text, the style entries, the
// items, and the registered links, anchors and pages. Free of GoogleTest, so
// fuzz targets can use it too (html_page_cases.h holds the test checks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/host.h"
#include "engine/html/style_stack.h"
#include "engine/norvo.h"
#include "tests/support/test_host.h"

namespace norvo::test {

struct StyleEntryRecord {
    uint32_t pos;
    StyleRecord style;
};

struct ItemRecord {
    uint32_t pos;
    uint32_t kind;  // 1 rule, 2 page end, 3 image reference, 4 image data
    uint8_t header[44];
    std::string payload;
    uint32_t word(int offset) const;  // a 32-bit header field
    uint16_t half(int offset) const;  // a 16-bit header field
};

struct LinkRecord {
    uint32_t start, end, target;
    uint8_t flags, depth;
    std::string address, fragment;
};

struct AnchorRecord {
    uint32_t position;
    std::string name;
};

struct PageRecord {
    int32_t offset;  // in the page working file
    int32_t textStart;
    int32_t firstFrame;
    uint16_t depth;
    std::string address;
};

struct ParsedPage {
    int result = -1;  // what parsePage (or readTextPage) returned
    std::string text;
    std::vector<StyleEntryRecord> styles;
    std::vector<ItemRecord> items;
    std::vector<LinkRecord> links;
    std::vector<AnchorRecord> anchors;  // those of the parsed page
    std::vector<PageRecord> pages;      // the page list; the parsed page first
    std::string title;
    uint32_t globalLinks = 0, documentLinks = 0;
    uint32_t canceled = 0;     // the context's record of a cancel
    uint32_t textPos = 0;      // the context's text position after the parse
    std::string leftovers;     // what the run left open on the host
    bool setupFailed = false;  // a host fault hit the fixture's own setup
};

struct PageSetup {
    std::string path = "C:\\site\\page.htm";
    ConversionOptions options;
    bool asText = false;        // read with readTextPage instead of parsePage
    bool declaredUtf8 = false;  // the host declared a charset of UTF-8
};

// Puts html on host under setup.path and parses it as the start page of a
// conversion. Host faults set on host before the call hit the fixture's
// setup as well; setupFailed says when they did.
ParsedPage parseHtmlPage(TestHost& host, const std::string& html, const PageSetup& setup = {});

// The same on a fresh host.
ParsedPage parseHtmlPage(const std::string& html, const PageSetup& setup = {});

// The text between style entries: the run [pos of entry i, pos of entry i+1).
std::string styledRun(const ParsedPage& p, size_t entry);

}  // namespace norvo::test
