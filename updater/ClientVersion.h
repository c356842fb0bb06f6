#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelmo {

// The client version text of a settings file, found by plain text search:
// the file's lines joined with CR LF before every line, then the 4 characters
// that follow one character after the first "FilePELMO" at or after the first
// "Client" (fewer where the text ends). Empty when a marker is missing.
std::string ReadClientVersion(std::FILE* file);

// The same search on text already joined that way.
std::string ClientVersionInText(std::string_view joined);

} // namespace pelmo
