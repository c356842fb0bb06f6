// Any bytes as what crosses into the web view: a host call's argument becomes
// a script literal, and any URI may reach the player's scheme and navigation
// checks. The literal must read back as the same text (or refuse bad UTF-8
// as U+FFFD), and no path with a parent or hidden part may count as plain.

#include "platform/webkit/JavaScriptString.h"
#include "platform/webkit/PlayerFiles.h"
#include "platform/webkit/PlayerScheme.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Reads a literal back as a script engine would; aborts on anything a
// script could take for the end of the string or an unknown escape.
std::string ReadLiteral(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        std::abort();
    std::string text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(literal[i]);
        if (c == '"' || c < 0x20 || c == 0x7f)
            std::abort();
        if (c != '\\') {
            text += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= literal.size())
            std::abort();
        const char escape = literal[++i];
        if (escape == '"' || escape == '\\')
            text += escape;
        else if (escape == 'n')
            text += '\n';
        else if (escape == 'r')
            text += '\r';
        else if (escape == 'u' && i + 5 < literal.size()) {
            AppendUtf8(text, static_cast<char32_t>(
                                 std::stoul(std::string(literal.substr(i + 1, 4)), nullptr, 16)));
            i += 4;
        } else
            std::abort();
    }
    return text;
}

bool HasHiddenOrParentPart(std::string_view path) {
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!part.empty() && part.front() == '.')
            return true;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string literal = pelmo::JavaScriptString(input);
    const std::string readBack = ReadLiteral(literal);
    if (literal.find("\\ufffd") == std::string::npos && readBack != input)
        std::abort();

    if (pelmo::IsPlainPlayerPath(input) && HasHiddenOrParentPart(input))
        std::abort();
    const std::string_view path = pelmo::PlayerPath(input);
    if (!path.empty() && path.front() != '/')
        std::abort();
    pelmo::IsAllowedNavigation(input);
    for (bool fromPlayerView : {false, true}) {
        pelmo::SchemeRequest request{fromPlayerView, pelmo::kPlayerPageUri, input, "POST",
                                     pelmo::kPlayerOrigin};
        pelmo::ClassifySchemeRequest(request);
        request.uri = pelmo::kBridgeUri;
        request.origin = input;
        if (pelmo::ClassifySchemeRequest(request) == pelmo::SchemeAnswer::MovieCall &&
            input != pelmo::kPlayerOrigin)
            std::abort();
    }
    return 0;
}
