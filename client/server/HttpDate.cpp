#include "client/server/HttpDate.h"

#include <chrono>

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

// Calendar arithmetic, not gmtime_r: glibc's takes a process-wide lock that
// every response's date would contend for.
std::string FormatHttpDate(std::time_t time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Years 0 to 32766, the calendar's range.
    constexpr std::time_t kFirst = -62167219200;
    constexpr std::time_t kEnd = 971859427200;
    if (time < kFirst || time >= kEnd)
        return {};
    using namespace std::chrono;
    const sys_seconds at{seconds{time}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    std::string text;
    text.reserve(29);
    text.append(kDays[weekday{day}.c_encoding()]).append(", ");
    AppendDigits(text, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    text.append(" ").append(kMonths[static_cast<unsigned>(date.month()) - 1]).append(" ");
    AppendDigits(text, static_cast<int>(date.year()), 4);
    text.push_back(' ');
    AppendDigits(text, static_cast<int>(clock.hours().count()), 2);
    text.push_back(':');
    AppendDigits(text, static_cast<int>(clock.minutes().count()), 2);
    text.push_back(':');
    AppendDigits(text, static_cast<int>(clock.seconds().count()), 2);
    text.append(" GMT");
    return text;
}

} // namespace pelmo
