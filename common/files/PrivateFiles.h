#pragma once

#include <string>

namespace pelmo {

// Every file and folder this process (and the programs it starts: the web
// processes) creates from now on is open to its owner alone, whatever umask
// it was started with: the umask gains 077. Modes given explicitly
// (a program made 0755) stay as given.
void KeepNewFilesPrivate();

// The folder, made 0700 when missing, is closed to everyone but its owner,
// so that whatever an earlier run left open below it is out of reach too. A
// link or another user's folder is left as it is.
void ClosePrivateFolder(const std::string& folder);

} // namespace pelmo
