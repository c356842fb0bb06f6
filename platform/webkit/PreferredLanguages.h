#pragma once

#include <string>
#include <vector>

namespace pelmo {

// The web view's preferred languages: the user's (from the locale's names,
// "zh_CN.UTF-8" as "zh-CN"), then Chinese, the course's language. Ruffle
// does not start when the view reports the locale "C".
std::vector<std::string> PreferredLanguages(const std::vector<std::string>& localeNames);

} // namespace pelmo
