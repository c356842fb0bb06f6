#include "client/shell/LameDownloadThread.h"

#include "common/signing/SignedDownload.h"

namespace pelmo {

namespace {

constexpr const char* kLibraryName = "lame_enc.so";

} // namespace

std::string EncoderLibraryPath(const std::string& programFolder) {
    return programFolder + "/" + kLibraryName;
}

bool InstallEncoderLibrary(const LameDownloadJob& job) {
    if (job.contentUrl.empty())
        return false;
    return InstallSignedDownload(job.contentUrl + kLibraryName,
                                 EncoderLibraryPath(job.programFolder), job.signingKey, job.limits);
}

int LameDownloadThread(const LameDownloadJob& job) {
    InstallEncoderLibrary(job);
    return 1;
}

} // namespace pelmo
