#include "client/server/NewCacheFolders.h"

#include "client/server/OpenBeneath.h"
#include "common/files/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace pelmo {

namespace {

struct Holding {
    int fetches = 0;
    bool made = false; // by one of the fetches that hold it
    bool kept = false;
    // The folder above a made folder below the top, held from its making:
    // the removal then needs no descriptor that may not be free by then.
    FileDescriptor parent;
};

// Every folder held by a running fetch, by root and relative path.
struct HoldingTable {
    std::mutex mutex;
    std::map<std::string, Holding> folders;
};

HoldingTable& Table() {
    static HoldingTable table;
    return table;
}

std::string RootKey(int root) {
    struct stat status {};
    fstat(root, &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":";
}

} // namespace

NewCacheFolders::NewCacheFolders(int root, std::string_view relative)
    : m_root(root), m_rootKey(RootKey(root)) {
    if (!IsPlainRelativePath(relative))
        return;
    HoldingTable& table = Table();
    std::lock_guard lock(table.mutex);
    FileDescriptor folder(fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::string path;
    for (std::string_view component : PathComponents(relative)) {
        if (!folder)
            return;
        std::string name(component);
        path += path.empty() ? name : "/" + name;
        bool made = mkdirat(folder.Get(), name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST)
            return;
        Holding& holding = table.folders[m_rootKey + path];
        ++holding.fetches;
        holding.made = holding.made || made;
        if (made && path != name)
            holding.parent = std::move(folder);
        m_folders.push_back(path);
        folder = OpenFolderBeneath(root, path, false);
    }
}

// Every holder holds each folder above its own too, so a folder still held
// keeps its parents held.
NewCacheFolders::~NewCacheFolders() {
    HoldingTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto path = m_folders.rbegin(); path != m_folders.rend(); ++path) {
        auto entry = table.folders.find(m_rootKey + *path);
        Holding& holding = entry->second;
        holding.kept = holding.kept || m_keep;
        if (--holding.fetches > 0)
            continue;
        bool remove = holding.made && !holding.kept;
        FileDescriptor parent = std::move(holding.parent);
        table.folders.erase(entry);
        if (!remove)
            continue;
        size_t slash = path->rfind('/');
        bool top = slash == std::string::npos;
        std::string name = top ? *path : path->substr(slash + 1);
        int above = top ? m_root : parent.Get();
        // A folder that holds something (another program's file) stays.
        if (above >= 0)
            unlinkat(above, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace pelmo
