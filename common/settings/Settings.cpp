#include "common/settings/Settings.h"

#include "common/settings/pelmo_build_config.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace pelmo {

namespace {

void OverrideFromEnvironment(std::string& value, const char* variable) {
    if (const char* text = std::getenv(variable))
        value = text;
}

void OverrideSizeFromEnvironment(uint64_t& value, const char* variable) {
    if (const char* text = std::getenv(variable))
        if (auto size = ParseByteSize(text))
            value = *size;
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

Settings Settings::FromEnvironment() {
    Settings settings = BuildDefaults();
    OverrideFromEnvironment(settings.contentUrl, "PELMO_CONTENT_URL");
    OverrideFromEnvironment(settings.uploadHost, "PELMO_UPLOAD_HOST");
    OverrideFromEnvironment(settings.signingKey, "PELMO_SIGNING_KEY");
    OverrideFromEnvironment(settings.logDir, "PELMO_LOG_DIR");
    OverrideSizeFromEnvironment(settings.maxDownloadSize, "PELMO_MAX_DOWNLOAD_SIZE");
    return settings;
}

bool Settings::ApplyOption(std::string_view name, std::string_view value) {
    if (name == "--content-url") {
        contentUrl = value;
        return true;
    }
    if (name == "--upload-host") {
        uploadHost = value;
        return true;
    }
    if (name == "--signing-key") {
        signingKey = value;
        return true;
    }
    if (name == "--max-download-size") {
        if (auto size = ParseByteSize(value))
            maxDownloadSize = *size;
        return true;
    }
    return false;
}

bool Settings::IsValidOption(std::string_view name, std::string_view value) {
    return name != "--max-download-size" || ParseByteSize(value).has_value();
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
