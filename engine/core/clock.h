// The local wall-clock time, the one outside fact the engine reads that does
// not come through the host table. Dates in the output are Palm dates of it.
#pragma once

#include <cstdint>

namespace norvo {

struct LocalTime {
    int year;    // with the century
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..59 (60 on a leap second)
};

// The current local time. Never fails: an unreadable clock gives 1904-01-01.
LocalTime currentLocalTime();

}  // namespace norvo
