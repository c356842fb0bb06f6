#include "updater/UpdateOutcome.h"

namespace pelmo {

const char* OutcomeText(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::ClientMissingDownloadFailed:
        return "client missing and its download failed";
    case UpdateOutcome::FirstRunClientUpdated:
        return "no local settings copy; client update download succeeded";
    case UpdateOutcome::FirstRunClientUpdateFailed:
        return "no local settings copy; client update download failed";
    case UpdateOutcome::SettingsDownloadFailed:
        return "remote settings download failed";
    case UpdateOutcome::SettingsCopyUnreadable:
        return "settings copy cannot be reopened after the download";
    case UpdateOutcome::VersionsEqual:
        return "versions equal";
    case UpdateOutcome::ClientUpdated:
        return "versions differ; client update download succeeded";
    case UpdateOutcome::ClientUpdateFailed:
        return "versions differ; client update download failed";
    case UpdateOutcome::OlderVersionKept:
        return "published version older than the installed one; installed client kept";
    case UpdateOutcome::NoContentSite:
        return "no content site is set";
    }
    return "unknown";
}

const char* ProblemText(CheckProblem problem) {
    switch (problem) {
    case CheckProblem::None:
        return "none";
    case CheckProblem::Network:
        return "network";
    case CheckProblem::Publishing:
        return "publishing";
    case CheckProblem::Configuration:
        return "configuration";
    }
    return "unknown";
}

bool ClientMayStart(UpdateOutcome outcome) {
    return outcome == UpdateOutcome::FirstRunClientUpdated ||
           outcome == UpdateOutcome::VersionsEqual || outcome == UpdateOutcome::ClientUpdated ||
           outcome == UpdateOutcome::OlderVersionKept;
}

} // namespace pelmo
