#include "platform/webkit/PlayerFiles.h"

#include "common/files/FileBytes.h"
#include "common/folders/Folders.h"

#include <array>
#include <utility>

namespace pelmo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMimeTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ttc", "font/collection"},
    {".ttf", "font/ttf"},
    {".swf", "application/x-shockwave-flash"},
}};

std::optional<std::string_view> MimeTypeOf(std::string_view path) {
    for (const auto& [extension, type] : kMimeTypes)
        if (path.ends_with(extension))
            return type;
    return std::nullopt;
}

bool IsPlainNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

std::string InstalledPlayerFolder() {
    return ProgramFolder() + "/" PELMO_PLAYER_FROM_PROGRAM;
}

bool IsPlainPlayerPath(std::string_view uriPath) {
    if (!uriPath.starts_with('/'))
        return false;
    uriPath.remove_prefix(1);
    while (true) {
        const auto slash = uriPath.find('/');
        const std::string_view name = uriPath.substr(0, slash);
        if (name.empty() || name.front() == '.')
            return false;
        for (char c : name)
            if (!IsPlainNameCharacter(c))
                return false;
        if (slash == std::string_view::npos)
            return true;
        uriPath.remove_prefix(slash + 1);
    }
}

std::optional<PlayerFilePlace> PlacePlayerFile(const std::string& folder,
                                               std::string_view uriPath) {
    if (!IsPlainPlayerPath(uriPath))
        return std::nullopt;
    const auto mimeType = MimeTypeOf(uriPath);
    if (!mimeType)
        return std::nullopt;
    return PlayerFilePlace{folder + std::string(uriPath), std::string(*mimeType)};
}

std::optional<PlayerFile> ReadPlayerFile(const std::string& folder, std::string_view uriPath) {
    auto place = PlacePlayerFile(folder, uriPath);
    if (!place)
        return std::nullopt;
    auto bytes = ReadFileBytes(place->path);
    if (!bytes)
        return std::nullopt;
    return PlayerFile{std::move(*bytes), std::move(place->mimeType)};
}

} // namespace pelmo
