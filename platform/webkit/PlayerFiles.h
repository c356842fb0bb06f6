#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// The player's files (the host page, its scripts, Ruffle) are installed
// read-only with the program, at the same place relative to the program
// folder in the build tree and the install tree.
std::string InstalledPlayerFolder();

struct PlayerFile {
    std::string bytes;
    std::string mimeType;
};

// The file at the URI path ("/index.html", "/ruffle/ruffle.js") below the
// folder. Only plain names are served: no "..", no hidden files, no escapes.
std::optional<PlayerFile> ReadPlayerFile(const std::string& folder, std::string_view uriPath);

struct PlayerFilePlace {
    std::string path;
    std::string mimeType;
};

// Where ReadPlayerFile would read, for a server that maps the file instead
// (the fonts are many megabytes); the file may not exist.
std::optional<PlayerFilePlace> PlacePlayerFile(const std::string& folder, std::string_view uriPath);

// True for a path that ReadPlayerFile would look up.
bool IsPlainPlayerPath(std::string_view uriPath);

} // namespace pelmo
