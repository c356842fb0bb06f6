#pragma once

#include "common/settings/Settings.h"

#include <string>
#include <vector>

namespace pelmo {

// The settings files: "KEY = value" lines with the settings' environment
// names as keys; blank lines and lines starting with '#' are skipped.

// /etc/pelmo/pelmo.conf (the build's PELMO_SYSTEM_SETTINGS_FILE).
std::string SystemSettingsFile();
// $XDG_CONFIG_HOME/pelmo/pelmo.conf, else ~/.config/pelmo/pelmo.conf.
std::string UserSettingsFile();
// Both, in the order they are read: the later one wins.
std::vector<std::string> SettingsFilePaths();

// What a program without a content site says: the setting and where to set it.
std::string NoContentSiteMessage();

// Takes every line of the file at path into settings through Settings::Set,
// with "PATH:LINE (KEY)" as the source. A missing file is no problem; for an
// unreadable one, a line that is not "KEY = value", an unknown key or a bad
// value the result is the first such message (the other lines still count);
// empty when all is well.
std::string ReadSettingsFile(const std::string& path, Settings& settings);

// The system file, then the user's; the first problem, or empty.
std::string ApplySettingsFiles(Settings& settings);

} // namespace pelmo
