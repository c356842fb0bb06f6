#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// Outside text (the content site's, a setting's value) made safe for a
// terminal or a log line: printable ASCII and well-formed UTF-8 characters
// from U+00A0 on stay, a backslash becomes "\\", and every other byte
// (control bytes, DEL, C1 controls, broken UTF-8) becomes "\xNN".
std::string EscapeControlBytes(std::string_view text);

} // namespace pelmo
