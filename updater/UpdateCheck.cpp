#include "updater/UpdateCheck.h"

#include "common/files/FileBytes.h"
#include "common/files/FileCloser.h"
#include "common/files/MakeDirs.h"
#include "common/net/DownloadToFile.h"
#include "common/signing/SignedDownload.h"
#include "common/text/PrintableText.h"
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
    bool Fetch(const std::string& contentUrl) {
        unlink(m_pending.c_str());
        return DownloadToFile(RemoteSettingsUrl(contentUrl), m_pending);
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
bool InstallClient(const UpdateJob& job, const ClientFolders& folders, const std::string& url,
                   const std::string& version) {
    if (!InstallSignedDownload(url, folders.TargetClient(), job.signingKey, kClientName, version)) {
        Log(job, "No client signed as pelmo " + EscapeControlBytes(version) +
                     " was installed; the installed client stays");
        return false;
    }
    RecordVerifiedVersion(job, folders, version);
    return true;
}

// Makes the published client the one that starts: a client on the machine
// that the published signature names for this version is kept as it is (a
// few bytes fetched); otherwise the published client is downloaded.
bool BringClientToPublished(const UpdateJob& job, const ClientFolders& folders,
                            const std::string& version) {
    PublishedSignature published(ClientUpdateUrl(job.contentUrl), job.settingsFolder);
    for (const std::string& client : folders.PresentClients()) {
        if (!published.Signs(client, version, job.signingKey))
            continue;
        if (client == folders.InstalledClient())
            folders.PreferInstalledClient();
        RecordVerifiedVersion(job, folders, version);
        return true;
    }
    return InstallClient(job, folders, ClientUpdateUrl(job.contentUrl), version);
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

UpdateReport Finish(UpdateReport report, UpdateFlags& flags) {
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
        break;
    }
    return report;
}

} // namespace

UpdateReport CheckForUpdate(const UpdateJob& job, UpdateFlags& flags, IMessageBox& messages) {
    UpdateReport report;
    MakeDirs(job.settingsFolder);
    ClientFolders folders(job.programFolder, job.userProgramFolder);
    PendingSettings pending(job.settingsFolder);
    const std::optional<std::string> installed = InstalledVersion(folders);

    // A missing client is fetched first; its signature must name the
    // version the site publishes, so the settings file comes ahead of it.
    if (folders.PresentClients().empty()) {
        pending.Fetch(job.contentUrl);
        std::string version = VersionOf(pending.Path()).value_or("");
        if (RefusesAsOlder(job, installed, version) ||
            !InstallClient(job, folders, ClientDownloadUrl(job.contentUrl), version)) {
            report.outcome = UpdateOutcome::ClientMissingDownloadFailed;
            Finish(report, flags);
            messages.Show(kClientDownloadFailedMessage, kCaption);
            return report;
        }
    }

    auto localVersion = VersionOf(LocalSettingsCopyPath(job.settingsFolder));
    if (!localVersion) {
        // First run, or a cleared cache: the remote file's fate is not looked
        // at, the client is fetched whatever its version unless it is older
        // than the installed one.
        pending.Fetch(job.contentUrl);
        report.remoteVersion = VersionOf(pending.Path()).value_or("");
        if (RefusesAsOlder(job, installed, report.remoteVersion)) {
            report.outcome = UpdateOutcome::OlderVersionKept;
            return Finish(report, flags);
        }
        if (!BringClientToPublished(job, folders, report.remoteVersion)) {
            report.outcome = UpdateOutcome::FirstRunClientUpdateFailed;
            return Finish(report, flags);
        }
        pending.Commit();
        report.outcome = UpdateOutcome::FirstRunClientUpdated;
        return Finish(report, flags);
    }
    report.localVersion = *localVersion;

    if (!pending.Fetch(job.contentUrl)) {
        report.outcome = UpdateOutcome::SettingsDownloadFailed;
        return Finish(report, flags);
    }
    auto remoteVersion = VersionOf(pending.Path());
    if (!remoteVersion) {
        report.outcome = UpdateOutcome::SettingsCopyUnreadable;
        return Finish(report, flags);
    }
    report.remoteVersion = *remoteVersion;

    if (report.remoteVersion == report.localVersion) {
        if (!installed)
            RecordWhenPublished(job, folders, report.remoteVersion);
        pending.Commit();
        report.outcome = UpdateOutcome::VersionsEqual;
        return Finish(report, flags);
    }
    // The copy only tells that something changed; what is installed is the
    // record's, which the copy's owner (the cache, the movies) cannot lower.
    if (RefusesAsOlder(job, installed, report.remoteVersion)) {
        report.outcome = UpdateOutcome::OlderVersionKept;
        return Finish(report, flags);
    }
    if (!BringClientToPublished(job, folders, report.remoteVersion)) {
        report.outcome = UpdateOutcome::ClientUpdateFailed;
        return Finish(report, flags);
    }
    pending.Commit();
    report.outcome = UpdateOutcome::ClientUpdated;
    return Finish(report, flags);
}

} // namespace pelmo
