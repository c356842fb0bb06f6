#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// The text as a JavaScript string literal in double quotes, safe to place
// in a script: quotes, backslashes, line ends and control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD.
std::string JavaScriptString(std::string_view utf8);

} // namespace pelmo
