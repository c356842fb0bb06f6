#include "updater/CheckDiagnosis.h"

#include "common/text/PrintableText.h"

namespace pelmo {

DownloadLimits DownloadDiagnosis::Limits() {
    m_status = 0;
    m_redirectFrom.clear();
    m_redirectTo.clear();
    DownloadLimits limits;
    limits.onRefusedStatus = [this](long status) { m_status = status; };
    limits.onForeignRedirect = [this](long, const std::string& from, const std::string& to) {
        m_redirectFrom = from;
        m_redirectTo = to;
    };
    return limits;
}

CheckFailure DownloadDiagnosis::FailedDownload(const std::string& what,
                                               const std::string& url) const {
    const std::string printable = EscapeControlBytes(url);
    if (!m_redirectTo.empty())
        return {CheckProblem::Configuration,
                "The download of " + what + " " + printable + " was redirected: " +
                    RefusedRedirectMessage(m_redirectFrom, EscapeControlBytes(m_redirectTo))};
    if (m_status != 0)
        return {CheckProblem::Publishing,
                "The content site answered HTTP status " + std::to_string(m_status) + " for " +
                    what + " " + printable + ": publish it there, or check PELMO_CONTENT_URL"};
    return {CheckProblem::Network, "No answer from the content site for " + what + " " + printable +
                                       ": check this computer's network, proxy and firewall, "
                                       "and that the site is up"};
}

CheckFailure DownloadDiagnosis::FailedInstall(SignedInstall result, const std::string& url,
                                              const std::string& version,
                                              const std::string& target) const {
    switch (result) {
    case SignedInstall::Installed:
        return {};
    case SignedInstall::NoKey:
        return {CheckProblem::Configuration,
                "No signing key is set (PELMO_SIGNING_KEY), so no published client can be "
                "verified: set the publisher's public key in the settings file"};
    case SignedInstall::ProgramNotFetched:
        return FailedDownload("the client", url);
    case SignedInstall::SignatureNotFetched:
        return FailedDownload("the client's signature", url + ".sig");
    case SignedInstall::SignatureRefused:
        return {CheckProblem::Publishing,
                "The client published at " + EscapeControlBytes(url) + " is not signed as pelmo " +
                    EscapeControlBytes(version) +
                    " by the key in PELMO_SIGNING_KEY: publish it again with pelmo-sign for "
                    "that version, or set the publisher's key"};
    case SignedInstall::NotWritten:
        return {CheckProblem::Configuration, "The client cannot be written at " + target +
                                                 ": check that folder's owner and "
                                                 "free space"};
    }
    return {CheckProblem::Configuration, "unknown"};
}

CheckFailure NoPublishedVersion(const std::string& settingsUrl) {
    return {CheckProblem::Publishing,
            "The settings file " + EscapeControlBytes(settingsUrl) +
                " names no client version (no FilePELMO element after Client): publish it with "
                "the client version"};
}

} // namespace pelmo
