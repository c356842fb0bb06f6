#pragma once

#include "common/log/Log.h"
#include "common/messagebox/MessageBox.h"
#include "updater/UpdateOutcome.h"

#include <string>
#include <vector>

namespace pelmo {

// What one check needs; the worker gets its own copy.
struct UpdateJob {
    std::string contentUrl;     // ends with "/"
    std::string signingKey;     // base64 Ed25519 public key; empty: nothing is installed
    std::string programFolder;  // where pelmo is installed
    std::string settingsFolder; // home of the local settings copy, created when missing
    CLog* log = nullptr;        // why a client was refused or kept; none: not told
    // Takes the client when this user cannot write programFolder; empty: never.
    std::string userProgramFolder;
    // "KEY=value" for the client's environment: the settings as the updater has them.
    std::vector<std::string> clientSettings;
};

// The update check: makes sure the client is present, compares the client
// version of the content site's settings file with the local copy's, replaces
// the client when they differ with one whose signature names pelmo and the
// published version, keeps the installed client when the published version
// sorts below the copy's, and sets the flags as the outcome says. The local copy takes the remote
// file only once the client it names is in place, so a failed update is tried again on the next
// run. A client on the machine that the published signature names for the
// published version counts as updated, without a download. A missing client that cannot be fetched
// is reported through messages.
UpdateReport CheckForUpdate(const UpdateJob& job, UpdateFlags& flags, IMessageBox& messages);

// The message for a missing client that cannot be fetched.
extern const char* const kClientDownloadFailedMessage;

} // namespace pelmo
