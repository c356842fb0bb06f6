#include "client/server/HttpDate.h"

#include <cstdio>

namespace pelmo {

std::string FormatHttpDate(std::time_t time) {
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    if (!gmtime_r(&time, &utc))
        return {};
    char text[128];
    int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                               Days[utc.tm_wday % 7], utc.tm_mday, Months[utc.tm_mon % 12],
                               utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (length < 0)
        return {};
    return std::string(text, static_cast<size_t>(length));
}

} // namespace pelmo
