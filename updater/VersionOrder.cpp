#include "updater/VersionOrder.h"

namespace pelmo {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The next run of digits or of other bytes, taken off the front of text.
std::string_view TakeRun(std::string_view& text) {
    bool digits = IsDigit(text.front());
    size_t end = 1;
    while (end < text.size() && IsDigit(text[end]) == digits)
        ++end;
    std::string_view run = text.substr(0, end);
    text.remove_prefix(end);
    return run;
}

int CompareNumbers(std::string_view left, std::string_view right) {
    while (left.size() > 1 && left.front() == '0')
        left.remove_prefix(1);
    while (right.size() > 1 && right.front() == '0')
        right.remove_prefix(1);
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

} // namespace

int CompareVersions(std::string_view left, std::string_view right) {
    while (!left.empty() && !right.empty()) {
        bool leftDigits = IsDigit(left.front());
        bool rightDigits = IsDigit(right.front());
        std::string_view a = TakeRun(left);
        std::string_view b = TakeRun(right);
        int order = leftDigits && rightDigits ? CompareNumbers(a, b) : a.compare(b);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    if (left.empty() && right.empty())
        return 0;
    return left.empty() ? -1 : 1;
}

bool IsOlderVersion(std::string_view published, std::string_view installed) {
    return CompareVersions(published, installed) < 0;
}

} // namespace pelmo
