// pelmo-sign: the publisher's tool. Makes the signing key and signs the
// client and lame_enc.so for the content site, each signature bound to the
// published name and version (see common/signing/SignedStatement.h).

#include "common/cmdline/CommandLine.h"
#include "common/files/FileBytes.h"
#include "common/files/WriteAll.h"
#include "common/signing/SignedStatement.h"
#include "common/signing/SigningKey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "pelmo-sign: %s\n", message.c_str());
    return pelmo::kExitFailure;
}

std::string ErrorText() {
    return std::strerror(errno);
}

// A new key file that only its owner can read; an existing file is never replaced.
int GenerateKey(const std::string& path) {
    std::string seed = pelmo::NewSigningSeed();
    if (seed.empty())
        return Fail("cannot start libsodium");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Fail("cannot create the key file " + path + ": " + ErrorText());
    bool written =
        fchmod(fd, 0600) == 0 && pelmo::WriteAll(fd, seed.data(), seed.size()) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written) {
        unlink(path.c_str());
        return Fail("cannot write the key file " + path + ": " + ErrorText());
    }
    std::printf("secret key written to %s (keep it off the content site)\n", path.c_str());
    std::printf("%s\n", pelmo::PublicKeyBase64(seed).c_str());
    return 0;
}

std::optional<std::string> ReadSeed(const std::string& path) {
    auto seed = pelmo::ReadFileBytes(path);
    if (!seed) {
        Fail("cannot read the key file " + path + ": " + ErrorText());
        return std::nullopt;
    }
    if (seed->size() != pelmo::kSigningSeedBytes) {
        Fail("the key file " + path + " does not hold a " +
             std::to_string(pelmo::kSigningSeedBytes) + "-byte key");
        return std::nullopt;
    }
    return seed;
}

// FILE.sig beside the file, written under another name first and renamed,
// so a site never serves half a signature.
int SignFile(const std::string& keyFile, const std::string& name, const std::string& version,
             const std::string& file) {
    auto seed = ReadSeed(keyFile);
    if (!seed)
        return pelmo::kExitFailure;
    auto bytes = pelmo::ReadFileBytes(file);
    if (!bytes)
        return Fail("cannot read " + file + ": " + ErrorText());
    std::string statement = pelmo::SignedStatement(name, version, *bytes);
    if (statement.empty())
        return Fail("the name and the version take at most " +
                    std::to_string(pelmo::kMaxStatementField) + " bytes each");
    std::string signature = pelmo::SignWithSeed(statement, *seed);
    std::string target = file + ".sig";
    std::string staging = target + ".part";
    unlink(staging.c_str());
    int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Fail("cannot create " + staging + ": " + ErrorText());
    bool written = pelmo::WriteAll(fd, signature.data(), signature.size());
    written = close(fd) == 0 && written;
    if (!written || rename(staging.c_str(), target.c_str()) != 0) {
        int error = errno;
        unlink(staging.c_str());
        errno = error;
        return Fail("cannot write " + target + ": " + ErrorText());
    }
    std::printf("%s\n", target.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pelmo::ProgramInfo info{
        "pelmo-sign",
        "Make a signing key, or sign a file for the content site as NAME of VERSION "
        "(writes FILE.sig).",
        {{"--generate-key", "KEYFILE",
          "write a new secret key (mode 0600) and print its public key, the signing-key "
          "setting, as the last line"},
         {"--key-file", "KEYFILE", "the secret key to sign with"},
         {"--name", "NAME", "the published name: pelmo or lame_enc.so"},
         {"--version", "VERSION",
          "the published version: pelmo's from pelmocfg.xml, lame_enc.so's is 1"}},
        false};
    info.operands = {"FILE", 0, 1};
    // --version takes a value here; a bare --version at the end prints the program's.
    pelmo::Settings settings;
    int exitCode = 0;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;
    if (line->Has("--generate-key")) {
        if (line->Has("--key-file") || !line->Arguments().empty())
            return line->UsageError("--generate-key takes no other option or file");
        auto path = line->RequiredValue("--generate-key");
        return path ? GenerateKey(*path) : pelmo::kExitUsage;
    }
    auto keyFile = line->RequiredValue("--key-file");
    if (!keyFile)
        return pelmo::kExitUsage;
    auto name = line->RequiredValue("--name");
    if (!name)
        return pelmo::kExitUsage;
    auto version = line->RequiredValue("--version");
    if (!version)
        return pelmo::kExitUsage;
    if (line->Arguments().size() != 1)
        return line->UsageError("name one FILE to sign");
    return SignFile(*keyFile, *name, *version, line->Arguments()[0]);
}
