#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmo {

// The version of the installed client, as the updater last verified it:
// "pelmo.version" beside the client, holding the version text and one line
// feed. Only the updater writes it, after a client's signature verified for
// that version, and it lives in a program folder, where neither the local
// server, nor the client, nor a movie writes; a system-wide install ships
// the packaged client's record, owned by root. Downgrades are judged
// against it, never against the copy of the settings file in the cache.
extern const char* const kVersionRecordName;
std::string VersionRecordPath(const std::string& folder);

// The recorded version; nothing when there is no record, or it is not one
// the updater wrote (too long, no line feed at its end).
std::optional<std::string> ReadVersionRecord(const std::string& folder);

// Records version for the client in folder, replacing the old record in one
// step; false when it could not be written.
bool WriteVersionRecord(const std::string& folder, const std::string& version);

// The highest version recorded in any of folders; nothing when none holds one.
std::optional<std::string> HighestRecordedVersion(const std::vector<std::string>& folders);

} // namespace pelmo
