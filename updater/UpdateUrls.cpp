#include "updater/UpdateUrls.h"

namespace pelmo {

namespace {

constexpr const char* kClientName = "pelmo";

} // namespace

std::string RemoteSettingsUrl(const std::string& contentUrl) {
    return contentUrl + "/pelmocfg.xml";
}

std::string ClientDownloadUrl(const std::string& contentUrl) {
    return contentUrl + kClientName;
}

std::string ClientUpdateUrl(const std::string& contentUrl) {
    return contentUrl + "/" + kClientName;
}

std::string ClientPath(const std::string& programFolder) {
    return programFolder + "/" + kClientName;
}

std::string LocalSettingsCopyPath(const std::string& settingsFolder) {
    return settingsFolder + "/pelmocfg1.xml";
}

} // namespace pelmo
