#include "updater/ClientVersion.h"

namespace pelmo {

namespace {

constexpr std::string_view kClientMarker = "Client";
constexpr std::string_view kVersionMarker = "FilePELMO";
constexpr size_t kVersionLength = 4;

// One line without its line end; false at the end of the file. A CR before
// the LF goes too, as a text-mode read of a CR LF file would drop it.
bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

} // namespace

std::string ClientVersionInText(std::string_view joined) {
    size_t client = joined.find(kClientMarker);
    if (client == std::string_view::npos)
        return {};
    size_t marker = joined.find(kVersionMarker, client);
    if (marker == std::string_view::npos)
        return {};
    // Skips the ">" that closes the start tag.
    size_t start = marker + kVersionMarker.size() + 1;
    if (start >= joined.size())
        return {};
    return std::string(joined.substr(start, kVersionLength));
}

std::string ReadClientVersion(std::FILE* file) {
    if (!file)
        return {};
    std::string joined;
    std::string line;
    while (ReadLine(file, line)) {
        joined += "\r\n";
        joined += line;
    }
    return ClientVersionInText(joined);
}

} // namespace pelmo
