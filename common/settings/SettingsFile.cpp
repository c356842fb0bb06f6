#include "common/settings/SettingsFile.h"

#include "common/folders/Folders.h"
#include "common/settings/pelmo_build_config.h"
#include "common/text/PrintableText.h"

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

// The valid form of a line, with every key it may have.
std::string ValidLineForm() {
    std::string keys;
    for (const SettingName& name : AllSettings())
        keys += (keys.empty() ? "" : ", ") + std::string(name.variable);
    return "a line reads KEY = value, with KEY one of " + keys;
}

// Empty when the line was taken or holds no setting; else the problem.
std::string TakeLine(std::string_view line, const std::string& place, Settings& settings) {
    std::string_view text = Trimmed(line);
    if (text.empty() || text.front() == '#')
        return {};
    size_t equals = text.find('=');
    std::string_view key = equals == std::string_view::npos ? "" : Trimmed(text.substr(0, equals));
    if (key.empty() || key.find_first_of(kBlanks) != std::string_view::npos)
        return place + ": expected KEY = value (" + ValidLineForm() + ")";
    // The keys are the environment names, so a line reads as it would in a shell.
    const SettingName* name = FindSetting(key);
    if (!name || key != name->variable)
        return place + ": unknown setting '" + EscapeControlBytes(key) + "' (" + ValidLineForm() + ")";
    return settings.Set(name->id, Trimmed(text.substr(equals + 1)),
                        place + " (" + std::string(key) + ")");
}

void Note(std::string& first, const std::string& problem) {
    if (first.empty())
        first = problem;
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
    return "no content site is set: set PELMO_CONTENT_URL in " +
           EscapeControlBytes(SystemSettingsFile()) + " or " +
           EscapeControlBytes(UserSettingsFile()) + ", in the environment, or with --content-url";
}

std::string ReadSettingsFile(const std::string& path, Settings& settings) {
    // Every text of a message goes to a terminal or a log as it stands.
    const std::string shown = EscapeControlBytes(path);
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? std::string()
                               : shown + ": cannot be read: " + std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return shown + ": cannot be read: it is a folder";
    std::ifstream file(path);
    if (!file)
        return shown + ": cannot be read: " + std::strerror(errno);
    std::string first;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number)
        Note(first, TakeLine(line, shown + ":" + std::to_string(number), settings));
    return first;
}

std::string ApplySettingsFiles(Settings& settings) {
    std::string first;
    for (const std::string& path : SettingsFilePaths())
        Note(first, ReadSettingsFile(path, settings));
    return first;
}

} // namespace pelmo
