/*
 * Holds the table of setting names and decides whether a text has the form its setting needs.
 * CheckSetting passes the value to HasForm, which picks the test by setting, and returns either
 * the unchanged text or a message built from the table's form text. Host, port and size parsing is
 * shared with Settings.cpp, whose Set calls back into CheckSetting, so a value accepted here can
 * also be parsed there.
 */
#include "common/settings/SettingCheck.h"

#include "common/settings/Settings.h"
#include "common/text/PrintableText.h"

#include <array>

namespace pelmo {

namespace {

// The row order is also the order in which AllSettings' users visit the settings. A setting
// without an option needs an empty string, not null, because FindSetting dereferences the pointer.
constexpr std::array<SettingName, 5> kSettings{{
    {SettingId::ContentUrl, "content-url", "--content-url", "PELMO_CONTENT_URL",
     "takes an http:// or https:// URL ending in '/', e.g. http://course.example/"},
    {SettingId::UploadHost, "upload-host", "--upload-host", "PELMO_UPLOAD_HOST",
     "takes HOST or HOST:PORT with a port from 1 to 65535 (80 when absent)"},
    {SettingId::SigningKey, "signing-key", "--signing-key", "PELMO_SIGNING_KEY",
     "takes a base64 Ed25519 public key (32 bytes: 43 characters and '=')"},
    {SettingId::LogDir, "log-dir", "", "PELMO_LOG_DIR", "takes an absolute folder path"},
    {SettingId::MaxDownloadSize, "max-download-size", "--max-download-size",
     "PELMO_MAX_DOWNLOAD_SIZE",
     "takes a number of bytes above 0, or one with K, M or G (binary), e.g. 64M"},
}};

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 text would
    // count as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool HasSpaceOrControl(std::string_view text) {
    for (char c : text)
        if (c == ' ' || IsControl(c))
            return true;
    return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    // Setting bit 0x20 lowers letters and leaves ':' and '/' as they are, so prefix must be given
    // in lower case.
    for (size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != prefix[i])
            return false;
    return true;
}

// scheme://HOST[:PORT]/[PATH/]: no query, fragment, user name or blanks.
bool IsContentUrl(std::string_view url) {
    size_t schemeEnd = 0;
    if (StartsWithNoCase(url, "http://"))
        schemeEnd = 7;
    else if (StartsWithNoCase(url, "https://"))
        schemeEnd = 8;
    else
        return false;
    if (!url.ends_with('/') || HasSpaceOrControl(url) ||
        url.find_first_of("?#\\") != std::string_view::npos)
        return false;
    std::string_view rest = url.substr(schemeEnd);
    return ParseHostAndPort(rest.substr(0, rest.find('/'))).has_value();
}

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// 32 bytes in the standard alphabet, padding optional: 43 digits whose last
// carries 4 bits, so its low 2 bits are zero.
bool IsSigningKey(std::string_view key) {
    if (key.size() == 44 && key.back() == '=')
        key.remove_suffix(1);
    if (key.size() != 43)
        return false;
    for (char c : key)
        if (Base64Digit(c) < 0)
            return false;
    // 43 digits hold 258 bits, two more than 32 bytes need. A last digit 'E' (4) passes, 'F' (5)
    // does not.
    return (Base64Digit(key.back()) & 3) == 0;
}

bool HasForm(SettingId setting, std::string_view value) {
    switch (setting) {
    case SettingId::ContentUrl:
        return IsContentUrl(value);
    case SettingId::UploadHost:
        return ParseHostAndPort(value).has_value();
    case SettingId::SigningKey:
        return IsSigningKey(value);
    case SettingId::LogDir:
        return value.starts_with('/');
    case SettingId::MaxDownloadSize:
        return ParseByteSize(value).has_value();
    }
    return false;
}

} // namespace

std::span<const SettingName> AllSettings() {
    return kSettings;
}

const SettingName& NameOf(SettingId setting) {
    for (const auto& name : kSettings)
        if (name.id == setting)
            return name;
    // Reached only for an id without a row in the table.
    return kSettings.front();
}

const SettingName* FindSetting(std::string_view name) {
    // Without the test for an empty option, an empty name would match log-dir.
    for (const auto& setting : kSettings)
        if (name == setting.key || name == setting.variable ||
            (*setting.option && name == setting.option))
            return &setting;
    return nullptr;
}

// Exactly one of the two results is filled. An empty log-dir from the environment gives "empty
// value for PELMO_LOG_DIR: takes an absolute folder path".
SettingCheck CheckSetting(SettingId setting, std::string_view value, std::string_view source) {
    if (HasForm(setting, value))
        return {std::string(value), {}};
    const std::string what =
        value.empty() ? "empty value" : "invalid value '" + EscapeControlBytes(value) + "'";
    return {std::nullopt, what + " for " + std::string(source) + ": " + NameOf(setting).form};
}

} // namespace pelmo
