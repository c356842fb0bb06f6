#pragma once

#include <string>

namespace pelmo {

// The addresses of the update check. The base URL ends with "/", so the
// settings file and the update go out with a two-slash path ("//pelmocfg.xml",
// "//pelmo") and the first fetch of a missing client with one ("/pelmo"), as
// content sites have always been asked.
std::string RemoteSettingsUrl(const std::string& contentUrl);
std::string ClientDownloadUrl(const std::string& contentUrl);
std::string ClientUpdateUrl(const std::string& contentUrl);

// The client program in the program folder.
std::string ClientPath(const std::string& programFolder);

// The updater's copy of the remote settings file in the settings folder.
std::string LocalSettingsCopyPath(const std::string& settingsFolder);

} // namespace pelmo
