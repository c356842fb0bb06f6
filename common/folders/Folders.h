#pragma once

#include <string>

namespace pelmo {

// Where pelmo's files live on Linux. Paths carry no trailing slash.

// The folder of the running executable.
std::string ProgramFolder();

// $APPDATA/pelmodata, else $XDG_DATA_HOME/pelmodata, else ~/.local/share/pelmodata.
std::string UserDataFolder();

// The per-user data folder + "/sz": the cache root and the settings files.
std::string SettingsFolder();

// logDirSetting when not empty, else $XDG_STATE_HOME/pelmo, else
// ~/.local/state/pelmo. Not created here.
std::string RunLogFolder(const std::string& logDirSetting);

// $HOME, else the password database's home; "/" when neither is known.
std::string HomeFolder();

} // namespace pelmo
