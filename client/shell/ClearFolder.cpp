#include "client/shell/ClearFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelmo {

namespace {

// Every name in the folder but "." and "..", with its type when the file
// system tells it. Read in full before anything is deleted.
struct Entry {
    std::string name;
    unsigned char type;
};

std::vector<Entry> ReadEntries(int folderFd) {
    std::vector<Entry> entries;
    // fdopendir takes over the descriptor it is given; keep ours.
    int listingFd = dup(folderFd);
    if (listingFd < 0)
        return entries;
    DIR* listing = fdopendir(listingFd);
    if (!listing) {
        close(listingFd);
        return entries;
    }
    while (const dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back({std::move(name), entry->d_type});
    }
    closedir(listing);
    return entries;
}

bool IsFolder(int parentFd, const Entry& entry) {
    if (entry.type != DT_UNKNOWN)
        return entry.type == DT_DIR;
    struct stat status;
    if (fstatat(parentFd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISDIR(status.st_mode);
}

void ClearContents(int folderFd);

// Everything works relative to open folders, so paths never grow with the
// depth of the tree and no component can be swapped for a link mid-walk.
void RemoveEntry(int parentFd, const Entry& entry) {
    const char* name = entry.name.c_str();
    if (!IsFolder(parentFd, entry)) {
        unlinkat(parentFd, name, 0);
        return;
    }
    int childFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
        // Replaced by a link or a file since it was listed: remove that instead.
        if (errno == ENOTDIR || errno == ELOOP)
            unlinkat(parentFd, name, 0);
        return;
    }
    ClearContents(childFd);
    close(childFd);
    unlinkat(parentFd, name, AT_REMOVEDIR);
}

void ClearContents(int folderFd) {
    for (const Entry& entry : ReadEntries(folderFd))
        RemoveEntry(folderFd, entry);
}

bool IsSymbolicLink(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

} // namespace

bool ClearFolder(const std::string& folder) {
    // A trailing slash would make the calls below follow a link.
    std::string path = folder;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return false;
    if (IsSymbolicLink(path))
        return unlink(path.c_str()) == 0;
    int folderFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    ClearContents(folderFd);
    close(folderFd);
    // rmdir never follows a link that might have taken the folder's place.
    return rmdir(path.c_str()) == 0;
}

} // namespace pelmo
