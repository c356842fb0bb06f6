#include "common/settings/Settings.h"

#include "common/settings/pelmo_build_config.h"

#include <charconv>
#include <cstdlib>

namespace pelmo {

namespace {

void OverrideFromEnvironment(std::string& value, const char* variable) {
    if (const char* text = std::getenv(variable))
        value = text;
}

} // namespace

Settings Settings::BuildDefaults() {
    Settings settings;
    settings.contentUrl = PELMO_DEFAULT_CONTENT_URL;
    settings.uploadHost = PELMO_DEFAULT_UPLOAD_HOST;
    settings.signingKey = PELMO_DEFAULT_SIGNING_KEY;
    settings.logDir = PELMO_DEFAULT_LOG_DIR;
    return settings;
}

Settings Settings::FromEnvironment() {
    Settings settings = BuildDefaults();
    OverrideFromEnvironment(settings.contentUrl, "PELMO_CONTENT_URL");
    OverrideFromEnvironment(settings.uploadHost, "PELMO_UPLOAD_HOST");
    OverrideFromEnvironment(settings.signingKey, "PELMO_SIGNING_KEY");
    OverrideFromEnvironment(settings.logDir, "PELMO_LOG_DIR");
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
    return false;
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
