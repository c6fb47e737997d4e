// What a host asks of a conversion, as every floor of the engine sees it:
// the options, the time the document is dated with, and the capacity of an
// address buffer.
#pragma once

#include <cstdint>

namespace norvo {

// Addresses (the source path included) are held in buffers of this many
// bytes, terminating NUL included: at most 2047 characters.
constexpr uint32_t kAddressCapacity = 2048;

// The sixteen options of a conversion, copied unchanged into the input job.
struct ConversionOptions {
    int32_t forceText = 0;
    int32_t removeCR = 0;
    int32_t removeLF = 0;
    int32_t convertCR = 0;
    int32_t singleBreakSpaces = -1;  // -1 = off
    int32_t tabLineBreaks = -1;      // -1 = off
    int32_t tabSpaces = -1;          // -1 = off
    int32_t maxLinkDepth = -1;       // negative = no limit
    int32_t listUnresolvedLinks = 0;
    int32_t softPageBoundaries = 0;
    int32_t includeImages = 0;
    int32_t scaleImages = 0;
    uint16_t maxImageWidth = 156;
    int32_t improveContrast = 0;
    int32_t ditherImages = 0;
    int32_t includeAltText = 0;
};

// A local wall-clock time as the host reads it. Every date in the output is
// the Palm date of the request's localTime, so a host that gives a fixed time
// gets identical bytes from identical input.
struct LocalTime {
    int year = 1904;  // with the century
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;   // 0..59
    int second = 0;   // 0..59 (60 on a leap second)
};

}  // namespace norvo
