#include "client/shell/LameDownloadThread.h"

#include "common/net/DownloadToFile.h"
#include "common/signing/DetachedSignature.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelmo {

namespace {

constexpr const char* kLibraryName = "lame_enc.so";
constexpr const char* kSignatureSuffix = ".sig";

// A fresh, empty file of this process's own in the folder, so that nobody can
// swap what was verified before it is renamed. Empty when none can be made.
std::string MakeStagingFile(const std::string& folder, const std::string& name) {
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0)
        return {};
    close(fd);
    return path.data();
}

// Removes its file when it goes, unless the file was kept.
class StagingFile {
public:
    StagingFile(const std::string& folder, const std::string& name)
        : m_path(MakeStagingFile(folder, name)) {}
    ~StagingFile() {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    const std::string& Path() const { return m_path; }
    bool IsValid() const { return !m_path.empty(); }
    // Renames the file over the target; it is then no longer ours to remove.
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

// mkstemp made it private; a library is for every user of the program.
void MakeReadable(const std::string& path) {
    chmod(path.c_str(), 0755);
}

} // namespace

std::string EncoderLibraryPath(const std::string& programFolder) {
    return programFolder + "/" + kLibraryName;
}

bool InstallEncoderLibrary(const LameDownloadJob& job) {
    if (job.signingKey.empty() || job.contentUrl.empty())
        return false;
    StagingFile library(job.programFolder, kLibraryName);
    StagingFile signature(job.programFolder, std::string(kLibraryName) + kSignatureSuffix);
    if (!library.IsValid() || !signature.IsValid())
        return false;
    std::string url = job.contentUrl + kLibraryName;
    if (!DownloadToFile(url, library.Path()) || !IsNonEmptyFile(library.Path()))
        return false;
    if (!DownloadToFile(url + kSignatureSuffix, signature.Path()))
        return false;
    if (!IsFileSignedBy(library.Path(), signature.Path(), job.signingKey))
        return false;
    MakeReadable(library.Path());
    return library.RenameTo(EncoderLibraryPath(job.programFolder));
}

int LameDownloadThread(const LameDownloadJob& job) {
    InstallEncoderLibrary(job);
    return 1;
}

} // namespace pelmo
