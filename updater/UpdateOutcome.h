#pragma once

#include <atomic>
#include <string>

namespace pelmo {

// The two flags the update worker shares with the splash window: written by
// the worker, read by the window's timer and painter.
struct UpdateFlags {
    std::atomic<bool> startClient{false};
    std::atomic<bool> networkOk{true};

    // Both to their initial values, before a worker starts.
    void Reset() {
        startClient = false;
        networkOk = true;
    }
};

// How one check ended; each sets the flags its own way.
enum class UpdateOutcome {
    ClientMissingDownloadFailed, // start false, network ok; message box
    FirstRunClientUpdated,       // start, network ok
    FirstRunClientUpdateFailed,  // no start, network error
    SettingsDownloadFailed,      // no start, network error
    SettingsCopyUnreadable,      // no start, network ok
    VersionsEqual,               // start, network ok
    ClientUpdated,               // start, network ok
    ClientUpdateFailed,          // no start, network error
    OlderVersionKept,            // start the installed client, network ok
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::SettingsCopyUnreadable;
    std::string localVersion;  // from the copy before the check; empty on a first run
    std::string remoteVersion; // from the content site's settings file
};

// A short line for deployments: "versions equal", "client update failed", ...
const char* OutcomeText(UpdateOutcome outcome);

// True for the outcomes that let the client start.
bool ClientMayStart(UpdateOutcome outcome);

} // namespace pelmo
