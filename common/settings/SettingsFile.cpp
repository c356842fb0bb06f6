#include "common/settings/SettingsFile.h"

#include "common/folders/Folders.h"
#include "common/settings/pelmo_build_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace pelmo {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Nothing when the line was taken or holds no setting; else the problem.
std::optional<std::string> TakeLine(std::string_view line, const std::string& source,
                                    Settings& settings) {
    std::string_view text = Trimmed(line);
    if (text.empty() || text.front() == '#')
        return std::nullopt;
    size_t equals = text.find('=');
    std::string_view key = equals == std::string_view::npos ? "" : Trimmed(text.substr(0, equals));
    if (key.empty() || key.find_first_of(kBlanks) != std::string_view::npos)
        return source + ": expected KEY = value";
    return settings.Set(key, Trimmed(text.substr(equals + 1)), source);
}

} // namespace

std::string SystemSettingsFile() {
    return PELMO_SYSTEM_SETTINGS_FILE;
}

std::string UserSettingsFile() {
    return UserConfigFolder() + "/pelmo/pelmo.conf";
}

std::vector<std::string> SettingsFilePaths() {
    return {SystemSettingsFile(), UserSettingsFile()};
}

std::string NoContentSiteMessage() {
    return "no content site is set: set PELMO_CONTENT_URL in " + SystemSettingsFile() + " or " +
           UserSettingsFile() + ", in the environment, or with --content-url";
}

void ReadSettingsFile(const std::string& path, Settings& settings) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            settings.problems.push_back(path + ": cannot be read: " + std::strerror(errno));
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        settings.problems.push_back(path + ": cannot be read: it is a folder");
        return;
    }
    std::ifstream file(path);
    if (!file) {
        settings.problems.push_back(path + ": cannot be read: " + std::strerror(errno));
        return;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number)
        if (auto problem = TakeLine(line, path + ":" + std::to_string(number), settings))
            settings.problems.push_back(*problem);
}

} // namespace pelmo
