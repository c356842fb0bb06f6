#pragma once

#include <string_view>

namespace pelmo {

// The player's own URI scheme: the host page, its files and the bridge that
// carries movie calls, all below one origin.
inline constexpr const char* kPlayerSchemeName = "pelmo";
inline constexpr std::string_view kPlayerOrigin = "pelmo://player";
inline constexpr std::string_view kPlayerPageUri = "pelmo://player/index.html";
inline constexpr std::string_view kBridgeUri = "pelmo://player/bridge";

// What the web view asks of the scheme, as far as the answer depends on it.
struct SchemeRequest {
    bool fromPlayerView = false; // made by the player's own web view
    std::string_view viewUri;    // what that view shows
    std::string_view uri;
    std::string_view method;
    std::string_view origin; // the Origin header; empty when absent
};

enum class SchemeAnswer { PlayerFile, MovieCall, Refused };

// Only the player's view gets anything; movie calls only from the player
// page itself, by POST from its own origin; files only by GET.
SchemeAnswer ClassifySchemeRequest(const SchemeRequest& request);

// The path of a URI below the player's origin ("/ruffle/ruffle.js"), without
// query or fragment; empty for any other URI.
std::string_view PlayerPath(std::string_view uri);

// Navigation stays on the player page.
bool IsAllowedNavigation(std::string_view uri);

} // namespace pelmo
