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
// with "PATH:LINE" as the source. A missing file is no problem; an unreadable
// one, a line that is not "KEY = value", an unknown key or a bad value is
// added to settings.problems, and the other lines still count.
void ReadSettingsFile(const std::string& path, Settings& settings);

} // namespace pelmo
