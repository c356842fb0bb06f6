#include "common/settings/Settings.h"

#include "common/settings/SettingsFile.h"
#include "common/settings/pelmo_build_config.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace pelmo {

namespace {

// The member that holds a text setting; null for the size (and unknown keys).
template <typename AnySettings> auto* TextSetting(AnySettings& settings, std::string_view key) {
    using Text = decltype(&settings.contentUrl);
    if (key == "PELMO_CONTENT_URL")
        return &settings.contentUrl;
    if (key == "PELMO_UPLOAD_HOST")
        return &settings.uploadHost;
    if (key == "PELMO_SIGNING_KEY")
        return &settings.signingKey;
    if (key == "PELMO_LOG_DIR")
        return &settings.logDir;
    return Text{};
}

bool IsSettingKey(std::string_view key) {
    for (const auto& name : kSettingNames)
        if (name.key == key)
            return true;
    return false;
}

} // namespace

Settings Settings::BuildDefaults() {
    Settings settings;
    settings.contentUrl = PELMO_DEFAULT_CONTENT_URL;
    settings.uploadHost = PELMO_DEFAULT_UPLOAD_HOST;
    settings.signingKey = PELMO_DEFAULT_SIGNING_KEY;
    settings.logDir = PELMO_DEFAULT_LOG_DIR;
    // A malformed build value falls back to the same 1 GiB.
    settings.maxDownloadSize =
        ParseByteSize(PELMO_DEFAULT_MAX_DOWNLOAD_SIZE).value_or(uint64_t{1} << 30);
    return settings;
}

Settings Settings::Load() {
    Settings settings = BuildDefaults();
    for (const std::string& path : SettingsFilePaths())
        ReadSettingsFile(path, settings);
    for (const auto& name : kSettingNames) {
        std::string key(name.key);
        if (const char* text = std::getenv(key.c_str()))
            if (auto problem = settings.Set(key, text, "environment " + key))
                settings.problems.push_back(*problem);
    }
    return settings;
}

std::optional<std::string> Settings::Set(std::string_view key, std::string_view value,
                                         const std::string& source) {
    if (!IsSettingKey(key))
        return source + ": unknown setting '" + std::string(key) + "'";
    if (auto form = CheckSettingValue(key, value))
        return source + ": invalid value '" + std::string(value) + "' for " + std::string(key) +
               ": " + *form;
    if (auto* text = TextSetting(*this, key))
        *text = value;
    else if (key == "PELMO_MAX_DOWNLOAD_SIZE")
        maxDownloadSize = *ParseByteSize(value);
    sources.insert_or_assign(std::string(key), source);
    return std::nullopt;
}

std::string Settings::SourceOf(std::string_view key) const {
    auto found = sources.find(key);
    return found == sources.end() ? std::string(kBuildDefaultSource) : found->second;
}

std::string Settings::ValueOf(std::string_view key) const {
    if (const auto* text = TextSetting(*this, key))
        return *text;
    if (key == "PELMO_MAX_DOWNLOAD_SIZE")
        return std::to_string(maxDownloadSize);
    return {};
}

std::vector<std::string> Settings::Assignments() const {
    std::vector<std::string> assignments;
    for (const auto& name : kSettingNames)
        if (sources.contains(name.key))
            assignments.push_back(std::string(name.key) + "=" + ValueOf(name.key));
    return assignments;
}

bool Settings::ApplyOption(std::string_view name, std::string_view value) {
    std::string_view key = SettingKeyOfOption(name);
    if (key.empty())
        return false;
    Set(key, value, "option " + std::string(name));
    return true;
}

bool Settings::IsValidOption(std::string_view name, std::string_view value) {
    std::string_view key = SettingKeyOfOption(name);
    return key.empty() || !CheckSettingValue(key, value);
}

std::optional<std::string> CheckSettingValue(std::string_view key, std::string_view value) {
    if (key == "PELMO_MAX_DOWNLOAD_SIZE" && !ParseByteSize(value))
        return "takes a byte count, or one with K, M or G";
    return std::nullopt;
}

std::string_view SettingKeyOfOption(std::string_view option) {
    for (const auto& name : kSettingNames)
        if (!name.option.empty() && name.option == option)
            return name.key;
    return {};
}

std::optional<uint64_t> ParseByteSize(std::string_view text) {
    uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() || number == 0)
        return std::nullopt;
    std::string_view suffix(end, static_cast<size_t>(text.data() + text.size() - end));
    int shift = 0;
    if (suffix == "K")
        shift = 10;
    else if (suffix == "M")
        shift = 20;
    else if (suffix == "G")
        shift = 30;
    else if (!suffix.empty())
        return std::nullopt;
    if (number > (std::numeric_limits<uint64_t>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

std::optional<HostAndPort> ParseHostAndPort(std::string_view text) {
    HostAndPort result;
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    result.host = host;
    if (!port.empty()) {
        int value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        result.port = value;
    }
    return result;
}

} // namespace pelmo
