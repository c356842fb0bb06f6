#include "platform/webkit/PreferredLanguages.h"

#include <algorithm>

namespace pelmo {

namespace {

bool IsLanguageTag(const std::string& name) {
    if (name.empty() || name == "C" || name == "POSIX")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    });
}

void AddOnce(std::vector<std::string>& languages, std::string language) {
    if (std::find(languages.begin(), languages.end(), language) == languages.end())
        languages.push_back(std::move(language));
}

} // namespace

std::vector<std::string> PreferredLanguages(const std::vector<std::string>& localeNames) {
    std::vector<std::string> languages;
    for (std::string name : localeNames) {
        // "de_DE.UTF-8@euro" and friends: the language and territory only.
        name = name.substr(0, name.find_first_of(".@"));
        if (!IsLanguageTag(name))
            continue;
        std::replace(name.begin(), name.end(), '_', '-');
        AddOnce(languages, name);
    }
    AddOnce(languages, "zh-CN");
    return languages;
}

} // namespace pelmo
