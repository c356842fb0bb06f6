#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace pelmo {

class GrowingFile;

// Generous: course movies are a few megabytes.
inline constexpr uint64_t kDefaultMaxDownloadSize = uint64_t{1} << 30;

// What one download may cost before it is given up. A download given up
// stores nothing: the target keeps its older copy.
struct DownloadLimits {
    // Requesting a stop ends a running transfer at once (a server shutting
    // down, a start-up that ends).
    std::stop_token stop;
    // Bytes of one body; a larger body is never stored.
    uint64_t maxSize = kDefaultMaxDownloadSize;
    // Every download may take this long ...
    std::chrono::milliseconds floor{30000};
    // ... and beyond it must keep this average rate, so N bytes get at most
    // floor + N / minBytesPerSecond: a site that trickles cannot hold a
    // download for ever.
    uint64_t minBytesPerSecond = 1024;
    // Told once when the site redirected the download to another origin
    // (scheme, host or port), which ends it; gets the redirect's status and
    // both origins ("http://host:port").
    std::function<void(long status, const std::string& from, const std::string& to)>
        onForeignRedirect;
    // Told when the download ended on an answer whose status is not 200.
    std::function<void(long status)> onRefusedStatus;
    // Told of a 200 body with a Content-Length as it is written to the
    // temporary file, so that readers can send it before it is stored
    // (Begin and Grow only; the caller ends it).
    GrowingFile* growing = nullptr;
};

// Fetches url over HTTP(S) and stores the body at localPath. The body goes to
// a temporary file beside the target and replaces it only when the transfer
// ended without error (with exactly Content-Length bytes when the site sent
// one), so a reader never sees a partial file and a failed refresh keeps the
// older copy. Only a final status of 200 is stored; a 407 is retried once with
// empty proxy credentials. Redirects are followed only within the URL's own
// origin, and from http on port 80 to https on port 443 of the same host (an
// upgrade, after which the download stays on https): the site cannot point
// the download at another host or port. Two calls for the same local path
// never run at once. Returns true when the file was stored.
bool DownloadToFile(const std::string& url, const std::string& localPath,
                    const DownloadLimits& limits = {});

// The log line for a refused redirect: both origins and the setting to change.
std::string RefusedRedirectMessage(const std::string& from, const std::string& to);

} // namespace pelmo
