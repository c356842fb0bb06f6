#pragma once

#include "common/settings/SettingCheck.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// The deployment settings. Each comes from, in rising precedence: the
// build-time default, the system settings file, the user's settings file,
// the environment variable, the command-line option.
// Every value but the build default passes CheckSetting on its way in.
struct Settings {
    std::string contentUrl; // content site base URL, ends with "/"; empty: none configured
    std::string uploadHost; // "host" or "host:port"
    std::string signingKey; // base64 Ed25519 public key
    std::string logDir;     // run-log folder; empty: the XDG default
    uint64_t maxDownloadSize = uint64_t{1} << 30; // bytes one download may store

    // Where each value came from, as Set was told; a setting that is not
    // here has its build default.
    std::map<SettingId, std::string> sources;

    static Settings BuildDefaults();
    // Build defaults overridden by the settings files and the environment; a
    // malformed value keeps the one before (programs check the sources
    // through CommandLine::Parse instead).
    static Settings FromEnvironment();

    // The checked value stored; on a bad value the setting is unchanged and
    // the result is CheckSetting's message (empty on success).
    std::string Set(SettingId setting, std::string_view value, std::string_view source);
    // Set from the environment variable of each setting listed; an unset or
    // empty variable is skipped. The first bad value's message, or empty.
    std::string ApplyEnvironment(std::span<const SettingId> settings);

    // "build default", "environment PELMO_UPLOAD_HOST", "option --upload-host"
    // or the settings file's "FILE:LINE (PELMO_UPLOAD_HOST)".
    std::string SourceOf(SettingId setting) const;
    // The value as text, as a settings file would give it.
    std::string ValueOf(SettingId setting) const;
    // "PELMO_X=value" for every setting that is not its build default: what a
    // program started by this one needs in its environment to see the same settings.
    std::vector<std::string> Assignments() const;
    // The build defaults of the listed settings that are set, checked like
    // any other value (source "the build setting PELMO_..."); the first bad
    // one's message, or empty.
    static std::string CheckBuildDefaults(std::span<const SettingId> settings);
};

// "1048576", "64K", "100M", "1G" (binary multiples); nothing when malformed,
// zero or beyond 64 bits.
std::optional<uint64_t> ParseByteSize(std::string_view text);

struct HostAndPort {
    std::string host;
    int port = 80;
};

// "host" gives port 80; "host:port" the port; "[v6]:port" for IPv6 literals.
// Empty, a bad port, an empty host or one with other characters than
// letters, digits, '.', '-' and '_' (hex digits, ':' and '.' in brackets)
// give nothing.
std::optional<HostAndPort> ParseHostAndPort(std::string_view text);

} // namespace pelmo
