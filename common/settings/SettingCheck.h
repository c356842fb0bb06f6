#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmo {

enum class SettingId { ContentUrl, UploadHost, SigningKey, LogDir, MaxDownloadSize };

// How a setting is named wherever a value for it can come from.
struct SettingName {
    SettingId id;
    const char* key;      // "content-url": the option without its dashes
    const char* option;   // "--content-url"; empty when the setting has no option
    const char* variable; // "PELMO_CONTENT_URL"
    const char* form;     // the valid form, as messages state it
};

std::span<const SettingName> AllSettings();
const SettingName& NameOf(SettingId setting);
// By key, option or environment variable; null when nothing matches.
const SettingName* FindSetting(std::string_view name);

struct SettingCheck {
    std::optional<std::string> value; // the value, when it has the setting's form
    std::string error;                // otherwise the message: value, source, valid form
};

// The one check of a setting's value, wherever it comes from. source is
// where the value was written, as the user would look for it: an option
// ("--upload-host"), an environment variable ("PELMO_UPLOAD_HOST") or a
// file line ("/etc/pelmo/pelmo.conf:3"). The error reads
// "invalid value 'h:99999' for SOURCE: takes HOST or HOST:PORT, ...".
SettingCheck CheckSetting(SettingId setting, std::string_view value, std::string_view source);

} // namespace pelmo
