#pragma once

#include <atomic>
#include <string>

namespace pelmo {

// Why a check could not complete, as the splash names it to the pupil.
enum class CheckProblem {
    None,
    Network,       // the content site did not answer
    Publishing,    // the site answered, but what it publishes is missing or refused
    Configuration, // this computer's settings (no site, no key, a moved site)
};

// "network", "publishing", "configuration"; "none".
const char* ProblemText(CheckProblem problem);

// The flags the update worker shares with the splash window: written by the
// worker, read by the window's timer and painter.
struct UpdateFlags {
    std::atomic<bool> startClient{false};
    std::atomic<bool> networkOk{true};
    // The check could not complete and a client is installed: the window
    // shows this kind's notice, then starts that client.
    std::atomic<CheckProblem> fallback{CheckProblem::None};

    // All to their initial values, before a worker starts.
    void Reset() {
        startClient = false;
        networkOk = true;
        fallback = CheckProblem::None;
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
    NoContentSite,               // no start, network ok: nothing to check against
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::SettingsCopyUnreadable;
    std::string localVersion;  // from the copy before the check; empty on a first run
    std::string remoteVersion; // from the content site's settings file
    // Why the check could not complete; None when it did.
    CheckProblem problem = CheckProblem::None;
    std::string reason; // for pelmoupdate.log
};

// A short line for deployments: "versions equal", "client update failed", ...
const char* OutcomeText(UpdateOutcome outcome);

// True for the outcomes that let the client start.
bool ClientMayStart(UpdateOutcome outcome);

} // namespace pelmo
