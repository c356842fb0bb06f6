#pragma once

#include "common/settings/SettingCheck.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmo {

// The deployment settings. Each comes from, in rising precedence: the
// build-time default, the environment variable, the command-line option.
// Every value but the build default passes CheckSetting on its way in.
struct Settings {
    std::string contentUrl; // content site base URL, ends with "/"; empty: none configured
    std::string uploadHost; // "host" or "host:port"
    std::string signingKey; // base64 Ed25519 public key
    std::string logDir;     // run-log folder; empty: the XDG default
    uint64_t maxDownloadSize = uint64_t{1} << 30; // bytes one download may store

    static Settings BuildDefaults();
    // Build defaults overridden by the environment; a malformed value keeps
    // the default (programs check it through ApplyEnvironment instead).
    static Settings FromEnvironment();

    // The checked value stored; on a bad value the setting is unchanged and
    // the result is CheckSetting's message (empty on success).
    std::string Set(SettingId setting, std::string_view value, std::string_view source);
    // Set from the environment variable of each setting listed; an unset or
    // empty variable is skipped. The first bad value's message, or empty.
    std::string ApplyEnvironment(std::span<const SettingId> settings);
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
