/*
 * Collects the settings in layers: build defaults first, then the settings files, then the
 * environment, each later layer replacing what an earlier one set. Set is the checked way in: it
 * validates through CheckSetting, stores the value and records its source. That record tells
 * SourceOf and Assignments which settings differ from a build default in origin. The two parsers
 * at the end also serve the form checks in SettingCheck.cpp.
 */
#include "common/settings/Settings.h"

#include "common/settings/SettingsFile.h"
#include "common/settings/pelmo_build_config.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace pelmo {

namespace {

// Colons are accepted only inside brackets, where hex digits and dots may join them for an IPv6
// address. The caller has to refuse an empty host, which passes here.
bool IsHostName(std::string_view host, bool bracketed) {
    for (char c : host) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        const bool hex = digit || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
        if (bracketed ? !(hex || c == ':' || c == '.')
                      : !(digit || letter || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Gives the build text as written, so CheckBuildDefaults can report a malformed size that
// BuildDefaults replaces with its fallback.
const char* BuildValue(SettingId setting) {
    switch (setting) {
    case SettingId::ContentUrl:
        return PELMO_DEFAULT_CONTENT_URL;
    case SettingId::UploadHost:
        return PELMO_DEFAULT_UPLOAD_HOST;
    case SettingId::SigningKey:
        return PELMO_DEFAULT_SIGNING_KEY;
    case SettingId::LogDir:
        return PELMO_DEFAULT_LOG_DIR;
    case SettingId::MaxDownloadSize:
        return PELMO_DEFAULT_MAX_DOWNLOAD_SIZE;
    }
    return "";
}

} // namespace

// Stores the build values without checking them and adds no entry to sources, which is why
// SourceOf calls them "build default".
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
    ApplySettingsFiles(settings);
    // An empty variable counts as unset. Set's error is dropped here, so a malformed variable
    // leaves the value from the earlier layers; ApplyEnvironment is the variant that reports it.
    for (const auto& name : AllSettings())
        if (const char* text = std::getenv(name.variable); text && *text)
            settings.Set(name.id, text, name.variable);
    return settings;
}

// Returns an empty string on success. On an error neither the value nor its recorded source
// changes.
std::string Settings::Set(SettingId setting, std::string_view value, std::string_view source) {
    SettingCheck checked = CheckSetting(setting, value, source);
    if (!checked.value)
        return checked.error;
    switch (setting) {
    case SettingId::ContentUrl:
        contentUrl = *checked.value;
        break;
    case SettingId::UploadHost:
        uploadHost = *checked.value;
        break;
    case SettingId::SigningKey:
        signingKey = *checked.value;
        break;
    case SettingId::LogDir:
        logDir = *checked.value;
        break;
    case SettingId::MaxDownloadSize:
        // The dereference relies on CheckSetting having parsed the same text successfully; "64M"
        // is stored as 67108864.
        maxDownloadSize = *ParseByteSize(*checked.value);
        break;
    }
    sources.insert_or_assign(setting, std::string(source));
    return {};
}

std::string Settings::CheckBuildDefaults(std::span<const SettingId> settings) {
    for (SettingId setting : settings) {
        const char* value = BuildValue(setting);
        // An empty build value means the setting has no default, and is not an error.
        if (!*value)
            continue;
        const std::string source = std::string("the build setting ") + NameOf(setting).variable;
        if (SettingCheck checked = CheckSetting(setting, value, source); !checked.value)
            return checked.error;
    }
    return {};
}

// Stops at the first malformed variable; settings earlier in the span keep the values just
// applied.
std::string Settings::ApplyEnvironment(std::span<const SettingId> settings) {
    for (SettingId setting : settings) {
        const char* variable = NameOf(setting).variable;
        const char* text = std::getenv(variable);
        if (!text || !*text)
            continue;
        if (std::string error = Set(setting, text, variable); !error.empty())
            return error;
    }
    return {};
}

// Tells the kind of source by comparing the recorded text with the setting's names:
// "--upload-host" becomes "option --upload-host", while a file line such as
// "/etc/pelmo/pelmo.conf:3" is returned unchanged. Callers of Set must therefore pass the exact
// variable or option name.
std::string Settings::SourceOf(SettingId setting) const {
    auto found = sources.find(setting);
    if (found == sources.end())
        return "build default";
    const SettingName& name = NameOf(setting);
    if (found->second == name.variable)
        return "environment " + found->second;
    if (found->second == name.option)
        return "option " + found->second;
    return found->second;
}

std::string Settings::ValueOf(SettingId setting) const {
    switch (setting) {
    case SettingId::ContentUrl:
        return contentUrl;
    case SettingId::UploadHost:
        return uploadHost;
    case SettingId::SigningKey:
        return signingKey;
    case SettingId::LogDir:
        return logDir;
    case SettingId::MaxDownloadSize:
        return std::to_string(maxDownloadSize);
    }
    return {};
}

// Leaves out settings still at their build default. A size is written in plain bytes, so "64M"
// comes out as 67108864, a form ParseByteSize reads back.
std::vector<std::string> Settings::Assignments() const {
    std::vector<std::string> assignments;
    for (const auto& name : AllSettings())
        if (sources.contains(name.id))
            assignments.push_back(std::string(name.variable) + "=" + ValueOf(name.id));
    return assignments;
}

std::optional<uint64_t> ParseByteSize(std::string_view text) {
    uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars takes no sign or leading blank for an unsigned number, and reports one beyond 64
    // bits as an error.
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
    // Compared before shifting, since the shift would silently lose high bits: with G the largest
    // number is 17179869183, and 17179869184 is refused.
    if (number > (std::numeric_limits<uint64_t>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

std::optional<HostAndPort> ParseHostAndPort(std::string_view text) {
    HostAndPort result;
    std::string_view host = text;
    std::string_view port;
    // "[::1]:8080" gives host "::1" and port text "8080". An unbracketed "::1" splits at its last
    // colon into ":" and "1", and IsHostName then refuses the host.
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
    if (host.empty() || !IsHostName(host, text.starts_with('[')))
        return std::nullopt;
    result.host = host;
    // Without a port, result keeps the one HostAndPort starts with; a colon with nothing after it
    // was refused above.
    if (!port.empty()) {
        int value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end test refuses trailing text such as "80x"; the range test also catches negative
        // numbers, which from_chars accepts for an int.
        if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        result.port = value;
    }
    return result;
}

} // namespace pelmo
