#pragma once

#include "common/net/DownloadToFile.h"
#include "common/signing/SignedDownload.h"
#include "updater/UpdateOutcome.h"

#include <string>

namespace pelmo {

// Why a step of the check failed: the kind the splash names and the words
// that tell IT what to change.
struct CheckFailure {
    CheckProblem problem = CheckProblem::None;
    std::string reason;

    bool Failed() const { return problem != CheckProblem::None; }
};

// What the downloads of one check met (no answer, an HTTP status, a refused
// redirect), turned into a CheckFailure. One download at a time.
class DownloadDiagnosis {
public:
    DownloadDiagnosis() = default;
    DownloadDiagnosis(const DownloadDiagnosis&) = delete;
    DownloadDiagnosis& operator=(const DownloadDiagnosis&) = delete;

    // Limits for the next download, whose callbacks note what it meets here.
    DownloadLimits Limits();

    // The download of `what` (a short noun: "the settings file") from url failed.
    CheckFailure FailedDownload(const std::string& what, const std::string& url) const;

    // A signed install of the client from url, published as version, ended so.
    CheckFailure FailedInstall(SignedInstall result, const std::string& url,
                               const std::string& version, const std::string& target) const;

private:
    long m_status = 0;
    std::string m_redirectFrom;
    std::string m_redirectTo;
};

// The check stays without the published client version.
CheckFailure NoPublishedVersion(const std::string& settingsUrl);

} // namespace pelmo
