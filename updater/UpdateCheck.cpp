#include "updater/UpdateCheck.h"

#include "common/files/FileBytes.h"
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
#include "updater/VersionRecord.h"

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

// Nothing for a file that cannot be read, or is larger than any real
// settings file (refused before it is read).
std::optional<std::string> VersionOf(const std::string& path) {
    UniqueFile file = OpenExclusively(path);
    struct stat status;
    if (!file || fstat(fileno(file.get()), &status) != 0 ||
        static_cast<uintmax_t>(status.st_size) > kMaxOutsideDocumentSize)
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

// The version the installed client was verified as, from the records beside
// the clients; nothing before the first verified client.
std::optional<std::string> InstalledVersion(const ClientFolders& folders) {
    return HighestRecordedVersion(folders.RecordFolders());
}

// An older signed client would bring its old faults back, so it is never
// installed; the record, which no movie and no cache clearing reaches, says
// what is installed.
bool RefusesAsOlder(const UpdateJob& job, const std::optional<std::string>& installed,
                    const std::string& published) {
    if (!installed || !IsOlderVersion(published, *installed))
        return false;
    Log(job, "The published client version " + EscapeControlBytes(published) +
                 " is older than the installed " + EscapeControlBytes(*installed) +
                 "; the installed client stays");
    return true;
}

void RecordVerifiedVersion(const UpdateJob& job, const ClientFolders& folders,
                           const std::string& version) {
    if (!WriteVersionRecord(folders.RecordFolder(), version))
        Log(job, "The installed client's version could not be recorded in " +
                     EscapeControlBytes(folders.RecordFolder()));
}

// The published client from url is installed only when signed as pelmo of
// this version; its version is then recorded.
CheckFailure InstallClient(const UpdateJob& job, const ClientFolders& folders,
                           DownloadDiagnosis& diagnosis, const std::string& url,
                           const std::string& version) {
    if (version.empty() && !job.signingKey.empty())
        return NoPublishedVersion(RemoteSettingsUrl(job.contentUrl));
    const std::string target = folders.TargetClient();
    CheckFailure failure = diagnosis.FailedInstall(
        InstallSigned(url, target, job.signingKey, kClientName, version, diagnosis.Limits()), url,
        version, target);
    if (!failure.Failed())
        RecordVerifiedVersion(job, folders, version);
    return failure;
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
        RecordVerifiedVersion(job, folders, version);
        return {};
    }
    return InstallClient(job, folders, diagnosis, ClientUpdateUrl(job.contentUrl), version);
}

// An install from before the record gets one once the client that starts is
// the one the published signature names (a few bytes fetched, until then).
void RecordWhenPublished(const UpdateJob& job, const ClientFolders& folders,
                         const std::string& version) {
    std::vector<std::string> clients = folders.PresentClients();
    if (clients.empty() || job.signingKey.empty())
        return;
    PublishedSignature published(ClientUpdateUrl(job.contentUrl), job.settingsFolder);
    if (published.Signs(clients.front(), version, job.signingKey))
        RecordVerifiedVersion(job, folders, version);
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
                                PendingSettings& pending, DownloadDiagnosis& diagnosis,
                                const std::optional<std::string>& installed) {
    if (job.contentUrl.empty())
        return {CheckProblem::Configuration, NoContentSiteMessage()};
    if (!pending.Fetch(job.contentUrl, diagnosis.Limits()))
        return diagnosis.FailedDownload("the settings file", RemoteSettingsUrl(job.contentUrl));
    const std::string version = VersionOf(pending.Path()).value_or("");
    if (RefusesAsOlder(job, installed, version))
        return {CheckProblem::Publishing,
                "The published client version " + EscapeControlBytes(version) +
                    " is older than the one last installed, " + EscapeControlBytes(*installed) +
                    ": publish the current client again"};
    return InstallClient(job, folders, diagnosis, ClientDownloadUrl(job.contentUrl), version);
}

// The client brought to the published version, unless that is older than
// the installed one; the copy takes the remote file only once it is in place.
UpdateReport InstallPublished(const UpdateJob& job, const ClientFolders& folders,
                              PendingSettings& pending, DownloadDiagnosis& diagnosis,
                              const std::optional<std::string>& installed, UpdateReport report,
                              UpdateOutcome updated, UpdateOutcome failed) {
    if (RefusesAsOlder(job, installed, report.remoteVersion)) {
        report.outcome = UpdateOutcome::OlderVersionKept;
        return report;
    }
    CheckFailure failure = BringClientToPublished(job, folders, diagnosis, report.remoteVersion);
    if (failure.Failed())
        return Failed(report, failed, failure);
    pending.Commit();
    report.outcome = updated;
    return report;
}

// First run: the client is fetched whatever its version.
UpdateReport CheckFirstRun(const UpdateJob& job, const ClientFolders& folders,
                           PendingSettings& pending, DownloadDiagnosis& diagnosis,
                           const std::optional<std::string>& installed) {
    UpdateReport report;
    if (!pending.Fetch(job.contentUrl, diagnosis.Limits()))
        return Failed(
            report, UpdateOutcome::FirstRunClientUpdateFailed,
            diagnosis.FailedDownload("the settings file", RemoteSettingsUrl(job.contentUrl)));
    report.remoteVersion = VersionOf(pending.Path()).value_or("");
    return InstallPublished(job, folders, pending, diagnosis, installed, std::move(report),
                            UpdateOutcome::FirstRunClientUpdated,
                            UpdateOutcome::FirstRunClientUpdateFailed);
}

// The published version against the copy's, and the client brought to it.
UpdateReport CheckAgainstCopy(const UpdateJob& job, const ClientFolders& folders,
                              PendingSettings& pending, DownloadDiagnosis& diagnosis,
                              const std::string& localVersion,
                              const std::optional<std::string>& installed) {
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
        if (!installed)
            RecordWhenPublished(job, folders, report.remoteVersion);
        pending.Commit();
        report.outcome = UpdateOutcome::VersionsEqual;
        return report;
    }
    // The copy only tells that something changed; what is installed is the
    // record's, which the copy's owner (the cache, the movies) cannot lower.
    return InstallPublished(job, folders, pending, diagnosis, installed, std::move(report),
                            UpdateOutcome::ClientUpdated, UpdateOutcome::ClientUpdateFailed);
}

} // namespace

UpdateReport CheckForUpdate(const UpdateJob& job, UpdateFlags& flags, IMessageBox& messages) {
    MakeDirs(job.settingsFolder);
    ClientFolders folders(job.programFolder, job.userProgramFolder);
    PendingSettings pending(job.settingsFolder);
    DownloadDiagnosis diagnosis;
    const std::optional<std::string> installed = InstalledVersion(folders);

    if (folders.PresentClients().empty()) {
        CheckFailure failure = FetchMissingClient(job, folders, pending, diagnosis, installed);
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
    UpdateReport report =
        localVersion ? CheckAgainstCopy(job, folders, pending, diagnosis, *localVersion, installed)
                     : CheckFirstRun(job, folders, pending, diagnosis, installed);
    return Finish(job, folders, std::move(report), flags);
}

} // namespace pelmo
