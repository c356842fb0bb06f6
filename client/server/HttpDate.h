#pragma once

#include <ctime>
#include <string>

namespace pelmo {

// "Mon, 01 Jan 2024 00:00:00 GMT": English names and UTC whatever the locale.
std::string FormatHttpDate(std::time_t time);

} // namespace pelmo
