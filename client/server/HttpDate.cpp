#include "client/server/HttpDate.h"

namespace pelmo {

namespace {

// Written digit by digit: every response carries one, and printf's
// formatting machinery cost more than the rest of the header.
void AppendDigits(std::string& text, int value, int width) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 12);
    for (int pad = count; pad < width; ++pad)
        text.push_back('0');
    while (count > 0)
        text.push_back(digits[--count]);
}

} // namespace

std::string FormatHttpDate(std::time_t time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    if (!gmtime_r(&time, &utc) || utc.tm_year < -1900)
        return {};
    std::string text;
    text.reserve(29);
    text.append(kDays[utc.tm_wday % 7]).append(", ");
    AppendDigits(text, utc.tm_mday, 2);
    text.append(" ").append(kMonths[utc.tm_mon % 12]).append(" ");
    AppendDigits(text, utc.tm_year + 1900, 4);
    text.push_back(' ');
    AppendDigits(text, utc.tm_hour, 2);
    text.push_back(':');
    AppendDigits(text, utc.tm_min, 2);
    text.push_back(':');
    AppendDigits(text, utc.tm_sec, 2);
    text.append(" GMT");
    return text;
}

} // namespace pelmo
