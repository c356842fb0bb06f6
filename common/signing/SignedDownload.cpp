#include "common/signing/SignedDownload.h"

#include "common/net/DownloadToFile.h"
#include "common/signing/SignedStatement.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelmo {

namespace {

constexpr const char* kSignatureSuffix = ".sig";

// A fresh, empty file of this process's own beside the target, so that nobody
// can swap what was verified before it is renamed. Empty when none can be made.
std::string MakeStagingFile(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0)
        return {};
    close(fd);
    return path.data();
}

// Removes its file when it goes, unless the file was renamed into place.
class StagingFile {
public:
    explicit StagingFile(const std::string& target) : m_path(MakeStagingFile(target)) {}
    ~StagingFile() {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    const std::string& Path() const { return m_path; }
    bool IsValid() const { return !m_path.empty(); }
    bool RenameTo(const std::string& target) {
        if (rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    std::string m_path;
};

bool IsNonEmptyFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

} // namespace

SignedInstall InstallSigned(const std::string& url, const std::string& target,
                            const std::string& signingKey, std::string_view name,
                            std::string_view version, const DownloadLimits& limits) {
    if (signingKey.empty())
        return SignedInstall::NoKey;
    if (url.empty())
        return SignedInstall::ProgramNotFetched;
    if (target.empty())
        return SignedInstall::NotWritten;
    StagingFile file(target);
    StagingFile signature(target + kSignatureSuffix);
    if (!file.IsValid() || !signature.IsValid())
        return SignedInstall::NotWritten;
    if (!DownloadToFile(url, file.Path(), limits) || !IsNonEmptyFile(file.Path()))
        return SignedInstall::ProgramNotFetched;
    if (!DownloadToFile(url + kSignatureSuffix, signature.Path(), limits))
        return SignedInstall::SignatureNotFetched;
    if (!IsFileSignedAs(file.Path(), signature.Path(), name, version, signingKey))
        return SignedInstall::SignatureRefused;
    // mkstemp made it private; a program is for every user of the machine.
    if (chmod(file.Path().c_str(), 0755) != 0 || !file.RenameTo(target))
        return SignedInstall::NotWritten;
    return SignedInstall::Installed;
}

bool InstallSignedDownload(const std::string& url, const std::string& target,
                           const std::string& signingKey, std::string_view name,
                           std::string_view version, const DownloadLimits& limits) {
    return InstallSigned(url, target, signingKey, name, version, limits) ==
           SignedInstall::Installed;
}

} // namespace pelmo
