#pragma once

#include "common/net/DownloadToFile.h"

#include <string>

namespace pelmo {

// Where the encoder library is fetched from and installed to. The thread gets
// its own copy, so nothing it reads is shared with the main thread.
struct LameDownloadJob {
    std::string programFolder; // no trailing slash
    std::string contentUrl;    // ends with "/"
    std::string signingKey;    // base64 Ed25519 public key
    DownloadLimits limits{};   // its stop ends the thread's downloads at once
};

// The version lame_enc.so is published and signed under: the BladeEnc
// interface version it implements, so a library signed for another
// interface, or any other signed file, is never installed as it.
inline constexpr const char* kEncoderLibraryVersion = "1";

// The encoder library in a program folder.
std::string EncoderLibraryPath(const std::string& programFolder);

// Fetches the encoder library and its detached signature from the content
// site into the program folder under temporary names, and renames the library
// into place only when the signature verifies with the signing key for the
// name lame_enc.so and kEncoderLibraryVersion. Without
// a key, or with a bad or missing signature, nothing is installed. True when
// the library was installed.
bool InstallEncoderLibrary(const LameDownloadJob& job);

// The body of the encoder download thread: InstallEncoderLibrary; always 1.
// Reports nothing: the audio engine finds the library when it next loads it.
int LameDownloadThread(const LameDownloadJob& job);

} // namespace pelmo
