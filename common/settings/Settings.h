#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// One deployment setting: its key (the environment variable, also the key in
// the settings files) and its command-line option (empty: none).
struct SettingName {
    std::string_view key;
    std::string_view option;
};

inline constexpr std::array<SettingName, 5> kSettingNames{{
    {"PELMO_CONTENT_URL", "--content-url"},
    {"PELMO_UPLOAD_HOST", "--upload-host"},
    {"PELMO_SIGNING_KEY", "--signing-key"},
    {"PELMO_LOG_DIR", ""},
    {"PELMO_MAX_DOWNLOAD_SIZE", "--max-download-size"},
}};

inline constexpr std::string_view kBuildDefaultSource = "build default";

// The deployment settings. Each comes from, in rising precedence: the
// build-time default, the system settings file, the user's settings file,
// the environment variable, the command-line option.
struct Settings {
    std::string contentUrl; // content site base URL, ends with "/"; empty: none configured
    std::string uploadHost; // "host" or "host:port"
    std::string signingKey; // base64 Ed25519 public key
    std::string logDir;     // run-log folder; empty: the XDG default
    uint64_t maxDownloadSize = uint64_t{1} << 30; // bytes one download may store

    // Where each value came from, by key; keys never set are build defaults.
    std::map<std::string, std::string, std::less<>> sources;
    // What could not be taken while loading (a bad line, an unknown key, a
    // bad value), each naming its source; the programs report the first.
    std::vector<std::string> problems;

    static Settings BuildDefaults();
    // Build defaults, then the system and the user settings files, then the
    // environment (PELMO_CONTENT_URL, ...). Problems are collected, not fatal.
    static Settings Load();

    // The one way a value gets in, from whatever source ("/etc/pelmo/pelmo.conf:12",
    // "environment PELMO_UPLOAD_HOST", "option --upload-host"). Nothing when
    // the value was taken; else the message, naming the source, and the
    // setting keeps its value.
    std::optional<std::string> Set(std::string_view key, std::string_view value,
                                   const std::string& source);
    std::string SourceOf(std::string_view key) const;
    // The effective value of the setting with this key, as text.
    std::string ValueOf(std::string_view key) const;

    // "KEY=value" for every setting that is not its build default: what a
    // program started by this one needs in its environment to see the same settings.
    std::vector<std::string> Assignments() const;

    // Takes "--content-url", "--upload-host", "--signing-key" or
    // "--max-download-size"; false for any other option name.
    bool ApplyOption(std::string_view name, std::string_view value);
    // False when value cannot be the named setting's (a malformed size).
    static bool IsValidOption(std::string_view name, std::string_view value);
};

// Nothing when value is valid for the setting key; else its valid form.
std::optional<std::string> CheckSettingValue(std::string_view key, std::string_view value);

// The key of a setting's option ("--content-url" -> "PELMO_CONTENT_URL"); empty when none.
std::string_view SettingKeyOfOption(std::string_view option);

// "1048576", "64K", "100M", "1G" (binary multiples); nothing when malformed,
// zero or beyond 64 bits.
std::optional<uint64_t> ParseByteSize(std::string_view text);

struct HostAndPort {
    std::string host;
    int port = 80;
};

// "host" gives port 80; "host:port" the port; "[v6]:port" for IPv6 literals.
// Empty, a bad port or an empty host give nothing.
std::optional<HostAndPort> ParseHostAndPort(std::string_view text);

} // namespace pelmo
