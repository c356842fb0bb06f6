#include "platform/webkit/PlayerScheme.h"

namespace pelmo {

std::string_view PlayerPath(std::string_view uri) {
    if (!uri.starts_with(kPlayerOrigin))
        return {};
    uri.remove_prefix(kPlayerOrigin.size());
    if (!uri.starts_with('/'))
        return {};
    return uri.substr(0, uri.find_first_of("?#"));
}

SchemeAnswer ClassifySchemeRequest(const SchemeRequest& request) {
    if (!request.fromPlayerView)
        return SchemeAnswer::Refused;
    const std::string_view path = PlayerPath(request.uri);
    if (path.empty())
        return SchemeAnswer::Refused;
    if (request.uri == kBridgeUri) {
        const bool fromPage = request.viewUri == kPlayerPageUri && request.origin == kPlayerOrigin;
        return fromPage && request.method == "POST" ? SchemeAnswer::MovieCall
                                                    : SchemeAnswer::Refused;
    }
    return request.method == "GET" ? SchemeAnswer::PlayerFile : SchemeAnswer::Refused;
}

bool IsAllowedNavigation(std::string_view uri) {
    return uri == kPlayerPageUri;
}

} // namespace pelmo
