#include "updater/UpdateCheck.h"

#include "common/files/FileCloser.h"
#include "common/files/MakeDirs.h"
#include "common/net/DownloadToFile.h"
#include "common/settings/SettingsFile.h"
#include "common/signing/SignedDownload.h"
#include "common/text/PrintableText.h"
#include "updater/CheckDiagnosis.h"
#include "updater/ClientFolders.h"
#include "updater/ClientVersion.h"
#include "updater/PublishedSignature.h"
#include "updater/UpdateUrls.h"
#include "updater/VersionOrder.h"

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

const char* const kClientDownloadFailedMessage = "更新pelmo失败！";

namespace {

constexpr const char* kCaption = "pelmoupdate";
constexpr const char* kClientName = "pelmo";

// The settings file opened for reading and writing, held by this process
// alone (an exclusive lock that nobody else holds); nothing when it is
// missing, read-only or locked.
UniqueFile OpenExclusively(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "r+");
    if (!file)
        close(fd);
    return UniqueFile(file);
}

std::optional<std::string> VersionOf(const std::string& path) {
    UniqueFile file = OpenExclusively(path);
    if (!file)
        return std::nullopt;
    return ReadClientVersion(file.get());
}

// The freshly fetched remote settings file, waiting beside the local copy
// until the client it names is in place; removed unless committed.
class PendingSettings {
public:
    explicit PendingSettings(const std::string& settingsFolder)
        : m_copy(LocalSettingsCopyPath(settingsFolder)),
          m_pending(settingsFolder + "/.pelmocfg1.xml.pending") {}
    ~PendingSettings() { unlink(m_pending.c_str()); }
    PendingSettings(const PendingSettings&) = delete;
    PendingSettings& operator=(const PendingSettings&) = delete;

    const std::string& Path() const { return m_pending; }
    bool Fetch(const std::string& contentUrl, const DownloadLimits& limits) {
        unlink(m_pending.c_str());
        return DownloadToFile(RemoteSettingsUrl(contentUrl), m_pending, limits);
    }
    // The pending file becomes the local copy; nothing when none was fetched.
    void Commit() { rename(m_pending.c_str(), m_copy.c_str()); }

private:
    std::string m_copy;
    std::string m_pending;
};

void Log(const UpdateJob& job, const std::string& message) {
    if (job.log)
        job.log->WriteLine(message, "CheckForUpdate", 0);
}

// A client from url is installed (at target) only when signed as pelmo of this version.
CheckFailure InstallClient(const UpdateJob& job, DownloadDiagnosis& diagnosis,
                           const std::string& url, const std::string& target,
                           const std::string& version) {
    if (version.empty() && !job.signingKey.empty())
        return NoPublishedVersion(RemoteSettingsUrl(job.contentUrl));
    return diagnosis.FailedInstall(
        InstallSigned(url, target, job.signingKey, kClientName, version, diagnosis.Limits()), url,
        version, target);
}

// Makes the published client the one that starts: a client on the machine
// that the published signature names for this version is kept as it is (a
// few bytes fetched); otherwise the published client is downloaded.
CheckFailure BringClientToPublished(const UpdateJob& job, const ClientFolders& folders,
                                    DownloadDiagnosis& diagnosis, const std::string& version) {
    PublishedSignature published(ClientUpdateUrl(job.contentUrl), job.settingsFolder);
    for (const std::string& client : folders.PresentClients()) {
        if (!published.Signs(client, version, job.signingKey))
            continue;
        if (client == folders.InstalledClient())
            folders.PreferInstalledClient();
        return {};
    }
    return InstallClient(job, diagnosis, ClientUpdateUrl(job.contentUrl), folders.TargetClient(),
                         version);
}

UpdateReport Failed(UpdateReport report, UpdateOutcome outcome, CheckFailure failure) {
    report.outcome = outcome;
    report.problem = failure.problem;
    report.reason = std::move(failure.reason);
    return report;
}

// A check that could not complete never strands a pupil who has a client:
// the window names the kind of problem, then starts it. IT reads why.
void FallBackToInstalledClient(const UpdateJob& job, const ClientFolders& folders,
                               const UpdateReport& report, UpdateFlags& flags) {
    if (report.problem == CheckProblem::None || ClientMayStart(report.outcome))
        return;
    const std::string prefix = "The update check could not complete (" +
                               std::string(ProblemText(report.problem)) +
                               " problem): " + report.reason;
    if (folders.PresentClients().empty()) {
        Log(job, prefix + "; no client is installed, so none starts");
        return;
    }
    Log(job, prefix + "; the installed client " + folders.ClientToStart() + " starts");
    flags.fallback = report.problem;
}

UpdateReport Finish(const UpdateJob& job, const ClientFolders& folders, UpdateReport report,
                    UpdateFlags& flags) {
    switch (report.outcome) {
    case UpdateOutcome::FirstRunClientUpdated:
    case UpdateOutcome::VersionsEqual:
    case UpdateOutcome::ClientUpdated:
    case UpdateOutcome::OlderVersionKept:
        flags.startClient = true;
        break;
    case UpdateOutcome::FirstRunClientUpdateFailed:
    case UpdateOutcome::SettingsDownloadFailed:
    case UpdateOutcome::ClientUpdateFailed:
        flags.networkOk = false;
        break;
    case UpdateOutcome::ClientMissingDownloadFailed:
        flags.startClient = false;
        break;
    case UpdateOutcome::SettingsCopyUnreadable:
    case UpdateOutcome::NoContentSite:
        break;
    }
    FallBackToInstalledClient(job, folders, report, flags);
    return report;
}

// A missing client is fetched after the settings file: its signature must
// name the version the site publishes.
CheckFailure FetchMissingClient(const UpdateJob& job, const ClientFolders& folders,
                                PendingSettings& pending, DownloadDiagnosis& diagnosis) {
    if (job.contentUrl.empty())
        return {CheckProblem::Configuration, NoContentSiteMessage()};
    if (!pending.Fetch(job.contentUrl, diagnosis.Limits()))
        return diagnosis.FailedDownload("the settings file", RemoteSettingsUrl(job.contentUrl));
    return InstallClient(job, diagnosis, ClientDownloadUrl(job.contentUrl), folders.TargetClient(),
                         VersionOf(pending.Path()).value_or(""));
}

// First run: the client is fetched whatever its version.
UpdateReport CheckFirstRun(const UpdateJob& job, const ClientFolders& folders,
                           PendingSettings& pending, DownloadDiagnosis& diagnosis) {
    UpdateReport report;
    if (!pending.Fetch(job.contentUrl, diagnosis.Limits()))
        return Failed(
            report, UpdateOutcome::FirstRunClientUpdateFailed,
            diagnosis.FailedDownload("the settings file", RemoteSettingsUrl(job.contentUrl)));
    report.remoteVersion = VersionOf(pending.Path()).value_or("");
    CheckFailure failure = BringClientToPublished(job, folders, diagnosis, report.remoteVersion);
    if (failure.Failed())
        return Failed(report, UpdateOutcome::FirstRunClientUpdateFailed, failure);
    pending.Commit();
    report.outcome = UpdateOutcome::FirstRunClientUpdated;
    return report;
}

// The published version against the copy's, and the client brought to it.
UpdateReport CheckAgainstCopy(const UpdateJob& job, const ClientFolders& folders,
                              PendingSettings& pending, DownloadDiagnosis& diagnosis,
                              const std::string& localVersion) {
    UpdateReport report;
    report.localVersion = localVersion;
    if (!pending.Fetch(job.contentUrl, diagnosis.Limits()))
        return Failed(
            report, UpdateOutcome::SettingsDownloadFailed,
            diagnosis.FailedDownload("the settings file", RemoteSettingsUrl(job.contentUrl)));
    auto remoteVersion = VersionOf(pending.Path());
    if (!remoteVersion)
        return Failed(report, UpdateOutcome::SettingsCopyUnreadable,
                      {CheckProblem::Configuration,
                       "The downloaded settings file " + pending.Path() +
                           " cannot be read (another pelmoupdate of this user may hold it, or "
                           "the settings folder is not writable)"});
    report.remoteVersion = *remoteVersion;

    if (report.remoteVersion == report.localVersion) {
        pending.Commit();
        report.outcome = UpdateOutcome::VersionsEqual;
        return report;
    }
    // An older signed client would bring its old faults back: the copy keeps
    // the installed version, so every run refuses it again.
    if (IsOlderVersion(report.remoteVersion, report.localVersion)) {
        Log(job, "The published client version " + EscapeControlBytes(report.remoteVersion) +
                     " is older than the installed " + EscapeControlBytes(report.localVersion) +
                     "; the installed client stays");
        report.outcome = UpdateOutcome::OlderVersionKept;
        return report;
    }
    CheckFailure failure = BringClientToPublished(job, folders, diagnosis, report.remoteVersion);
    if (failure.Failed())
        return Failed(report, UpdateOutcome::ClientUpdateFailed, failure);
    pending.Commit();
    report.outcome = UpdateOutcome::ClientUpdated;
    return report;
}

} // namespace

UpdateReport CheckForUpdate(const UpdateJob& job, UpdateFlags& flags, IMessageBox& messages) {
    MakeDirs(job.settingsFolder);
    ClientFolders folders(job.programFolder, job.userProgramFolder);
    PendingSettings pending(job.settingsFolder);
    DownloadDiagnosis diagnosis;

    if (folders.PresentClients().empty()) {
        CheckFailure failure = FetchMissingClient(job, folders, pending, diagnosis);
        if (failure.Failed()) {
            UpdateReport report =
                Finish(job, folders,
                       Failed({}, UpdateOutcome::ClientMissingDownloadFailed, failure), flags);
            messages.Show(kClientDownloadFailedMessage, kCaption);
            return report;
        }
    }
    if (job.contentUrl.empty())
        return Finish(job, folders,
                      Failed({}, UpdateOutcome::NoContentSite,
                             {CheckProblem::Configuration, NoContentSiteMessage()}),
                      flags);
    auto localVersion = VersionOf(LocalSettingsCopyPath(job.settingsFolder));
    UpdateReport report = localVersion
                              ? CheckAgainstCopy(job, folders, pending, diagnosis, *localVersion)
                              : CheckFirstRun(job, folders, pending, diagnosis);
    return Finish(job, folders, std::move(report), flags);
}

} // namespace pelmo
