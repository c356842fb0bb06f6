#include "client/shell/LameDownloadThread.h"

#include "common/signing/SignedDownload.h"
#include "encoder/BladeEnc.h"

namespace pelmo {

namespace {

constexpr const char* kLibraryName = "lame_enc.so";
static_assert(BE_INTERFACE_VERSION == 1, "kEncoderLibraryVersion names the interface version");

} // namespace

std::string EncoderLibraryPath(const std::string& programFolder) {
    return programFolder + "/" + kLibraryName;
}

bool InstallEncoderLibrary(const LameDownloadJob& job) {
    if (job.contentUrl.empty())
        return false;
    return InstallSignedDownload(job.contentUrl + kLibraryName,
                                 EncoderLibraryPath(job.programFolder), job.signingKey,
                                 kLibraryName, kEncoderLibraryVersion, job.limits);
}

int LameDownloadThread(const LameDownloadJob& job) {
    InstallEncoderLibrary(job);
    return 1;
}

} // namespace pelmo
