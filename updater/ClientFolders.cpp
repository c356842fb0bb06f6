#include "updater/ClientFolders.h"

#include "common/files/MakeDirs.h"
#include "updater/UpdateUrls.h"
#include "updater/VersionOrder.h"
#include "updater/VersionRecord.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr const char* kClientName = "pelmo";

bool IsFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

ClientFolders::ClientFolders(std::string programFolder, std::string perUser)
    : m_programFolder(std::move(programFolder)), m_perUser(std::move(perUser)) {
    m_usesPerUser = !m_perUser.empty() && access(m_programFolder.c_str(), W_OK) != 0;
}

std::string ClientFolders::InstalledClient() const {
    return ClientPath(m_programFolder);
}

std::string ClientFolders::PerUserClient() const {
    return ClientPath(m_perUser);
}

std::string ClientFolders::TargetClient() const {
    if (!m_usesPerUser)
        return InstalledClient();
    MakeDirs(m_perUser);
    LinkCompanions();
    return PerUserClient();
}

std::vector<std::string> ClientFolders::PresentClients() const {
    std::vector<std::string> clients;
    if (m_usesPerUser && IsFile(PerUserClient()))
        clients.push_back(PerUserClient());
    if (IsFile(InstalledClient()))
        clients.push_back(InstalledClient());
    return clients;
}

std::string ClientFolders::ClientToStart() const {
    if (m_usesPerUser && IsFile(PerUserClient())) {
        // A package upgrade may bring a client as new as the pupil's, or newer.
        if (IsFile(InstalledClient()) && !PerUserClientIsNewer()) {
            PreferInstalledClient();
            return InstalledClient();
        }
        LinkCompanions(); // an install that moved or gained files
        return PerUserClient();
    }
    return InstalledClient();
}

std::string ClientFolders::RecordFolder() const {
    if (!m_usesPerUser)
        return m_programFolder;
    MakeDirs(m_perUser);
    return m_perUser;
}

std::vector<std::string> ClientFolders::RecordFolders() const {
    if (!m_usesPerUser)
        return {m_programFolder};
    return {m_programFolder, m_perUser};
}

// By the versions recorded beside the two: an install without a record has
// nothing to say against the pupil's client, a pupil's client without one
// nothing for it.
bool ClientFolders::PerUserClientIsNewer() const {
    const std::optional<std::string> installed = ReadVersionRecord(m_programFolder);
    if (!installed)
        return true;
    const std::optional<std::string> own = ReadVersionRecord(m_perUser);
    return own && CompareVersions(*own, *installed) > 0;
}

// The client and the links made beside it go; a file of the user's own (and
// the record of what this user verified) stays.
void ClientFolders::PreferInstalledClient() const {
    if (!m_usesPerUser)
        return;
    namespace fs = std::filesystem;
    unlink(PerUserClient().c_str());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_perUser, error))
        if (entry.is_symlink(error))
            fs::remove(entry.path(), error);
    rmdir(m_perUser.c_str()); // only when nothing else is left
}

// Every entry of the program folder but the client, as an absolute link of
// the same name; links that lead nowhere any more go.
void ClientFolders::LinkCompanions() const {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path installed = fs::canonical(m_programFolder, error);
    if (error)
        return;
    for (const auto& entry : fs::directory_iterator(installed, error)) {
        std::string name = entry.path().filename();
        // The installed client's record is not the pupil's: each keeps its own.
        if (name == kClientName || name == kVersionRecordName || name.starts_with('.'))
            continue;
        fs::path link = fs::path(m_perUser) / name;
        fs::path target = fs::canonical(entry.path(), error);
        if (error)
            continue;
        std::error_code linkError;
        if (fs::is_symlink(fs::symlink_status(link, linkError)) &&
            fs::read_symlink(link, linkError) == target)
            continue;
        if (fs::exists(fs::symlink_status(link, linkError)) &&
            !fs::is_symlink(fs::symlink_status(link, linkError)))
            continue; // a file of the user's own, kept
        fs::remove(link, linkError);
        fs::create_symlink(target, link, linkError);
    }
    for (const auto& entry : fs::directory_iterator(m_perUser, error))
        if (entry.is_symlink() && !fs::exists(entry.path(), error))
            fs::remove(entry.path(), error);
}

} // namespace pelmo
