#pragma once

#include <string>

namespace pelmo {

// Where pelmo's files live on Linux. Paths carry no trailing slash.

// The running executable's path; empty when it cannot be read.
std::string ProgramPath();

// The folder of the running executable.
std::string ProgramFolder();

// The running executable's file name without its extension, the name that
// HTTP requests carry as their agent; "pelmo" when it cannot be read.
std::string ProgramName();

// $APPDATA/pelmodata, else $XDG_DATA_HOME/pelmodata, else ~/.local/share/pelmodata.
std::string UserDataFolder();

// $XDG_DATA_HOME/pelmo/program, else ~/.local/share/pelmo/program: where a
// user's updater keeps the client when the program folder is not theirs.
std::string UserProgramFolder();

// The per-user data folder + "/sz": the cache root and the settings files.
std::string SettingsFolder();

// logDirSetting when not empty, else $XDG_STATE_HOME/pelmo, else
// ~/.local/state/pelmo. Not created here.
std::string RunLogFolder(const std::string& logDirSetting);

// $XDG_CONFIG_HOME, else ~/.config.
std::string UserConfigFolder();

// $HOME, else the password database's home; "/" when neither is known.
std::string HomeFolder();

} // namespace pelmo
