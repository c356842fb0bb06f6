#pragma once

#include "common/net/DownloadToFile.h"

#include <string>
#include <string_view>

namespace pelmo {

// Fetches a program from url and its detached signature from url + ".sig"
// into temporary files in the target's folder, and only when the signature
// is signingKey's over the statement for name, version and the bytes (see
// SignedStatement.h) makes the file executable (0755) and renames it over
// target in one step. Without a key, with a bad, missing or cut
// download or signature, the target stays exactly as it was and no
// temporary file is left. Both downloads keep to limits (a stop ends them
// at once). True when the target was replaced.
bool InstallSignedDownload(const std::string& url, const std::string& target,
                           const std::string& signingKey, std::string_view name,
                           std::string_view version, const DownloadLimits& limits = {});

// How InstallSignedDownload ended, for a caller that tells why.
enum class SignedInstall {
    Installed,
    NoKey,               // no signing key: nothing can be verified
    ProgramNotFetched,   // the program's download failed or was empty
    SignatureNotFetched, // its signature's download failed
    SignatureRefused,    // the signature is not the key's for name, version and bytes
    NotWritten,          // the target's folder cannot take it
};

SignedInstall InstallSigned(const std::string& url, const std::string& target,
                            const std::string& signingKey, std::string_view name,
                            std::string_view version, const DownloadLimits& limits = {});

} // namespace pelmo
