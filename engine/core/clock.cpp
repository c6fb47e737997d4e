#include "engine/core/clock.h"

#include <ctime>

namespace norvo {

LocalTime currentLocalTime() {
    LocalTime t = {1904, 1, 1, 0, 0, 0};
    std::time_t now = std::time(nullptr);
    // The engine runs on one thread, so the shared result of localtime is safe.
    const std::tm* tm = now == static_cast<std::time_t>(-1) ? nullptr : std::localtime(&now);
    if (tm == nullptr) return t;
    t.year = tm->tm_year + 1900;
    t.month = tm->tm_mon + 1;
    t.day = tm->tm_mday;
    t.hour = tm->tm_hour;
    t.minute = tm->tm_min;
    t.second = tm->tm_sec;
    return t;
}

}  // namespace norvo
