#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// The deployment settings. Each comes from, in rising precedence: the
// build-time default, the environment variable, the command-line option.
struct Settings {
    std::string contentUrl; // content site base URL, ends with "/"; empty: none configured
    std::string uploadHost; // "host" or "host:port"
    std::string signingKey; // base64 Ed25519 public key
    std::string logDir;     // run-log folder; empty: the XDG default
    uint64_t maxDownloadSize = uint64_t{1} << 30; // bytes one download may store

    static Settings BuildDefaults();
    // Build defaults overridden by PELMO_CONTENT_URL, PELMO_UPLOAD_HOST,
    // PELMO_SIGNING_KEY, PELMO_LOG_DIR and PELMO_MAX_DOWNLOAD_SIZE (a malformed
    // size keeps the default).
    static Settings FromEnvironment();

    // Takes "--content-url", "--upload-host", "--signing-key" or
    // "--max-download-size"; false for any other option name.
    bool ApplyOption(std::string_view name, std::string_view value);
    // False when value cannot be the named setting's (a malformed size).
    static bool IsValidOption(std::string_view name, std::string_view value);
};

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
