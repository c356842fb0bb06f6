#include "updater/VersionRecord.h"

#include "common/files/NewFiles.h"
#include "updater/VersionOrder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

const char* const kVersionRecordName = "pelmo.version";

namespace {

// A version is four characters; anything this long was never written here.
constexpr size_t kMaxRecordSize = 256;

} // namespace

std::string VersionRecordPath(const std::string& folder) {
    return folder + "/" + kVersionRecordName;
}

std::optional<std::string> ReadVersionRecord(const std::string& folder) {
    int fd = open(VersionRecordPath(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char bytes[kMaxRecordSize + 1];
    ssize_t size = read(fd, bytes, sizeof bytes);
    close(fd);
    if (size <= 0 || static_cast<size_t>(size) > kMaxRecordSize || bytes[size - 1] != '\n')
        return std::nullopt;
    return std::string(bytes, static_cast<size_t>(size) - 1);
}

bool WriteVersionRecord(const std::string& folder, const std::string& version) {
    if (version.size() >= kMaxRecordSize)
        return false;
    std::string temporary = folder + "/." + kVersionRecordName + "." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (!WriteNewFile(temporary, version + "\n") || chmod(temporary.c_str(), 0644) != 0 ||
        rename(temporary.c_str(), VersionRecordPath(folder).c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> HighestRecordedVersion(const std::vector<std::string>& folders) {
    std::optional<std::string> highest;
    for (const std::string& folder : folders) {
        std::optional<std::string> recorded = ReadVersionRecord(folder);
        if (recorded && (!highest || IsOlderVersion(*highest, *recorded)))
            highest = recorded;
    }
    return highest;
}

} // namespace pelmo
