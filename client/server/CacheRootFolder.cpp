/*
 * Keeps one descriptor for the cache root and replaces it when the path leads to another folder.
 */
#include "client/server/CacheRootFolder.h"

#include "client/server/OpenBeneath.h"

#include <cerrno>
#include <sys/stat.h>

namespace pelmo {

CacheRootFolder::CacheRootFolder(std::string path) : m_path(std::move(path)) {}

std::shared_ptr<const FileDescriptor> CacheRootFolder::Open() {
    struct stat named;
    if (stat(m_path.c_str(), &named) != 0)
        return nullptr;
    if (!S_ISDIR(named.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    if (m_folder && named.st_dev == m_device && named.st_ino == m_inode)
        return m_folder;
    FileDescriptor folder = OpenFolder(m_path);
    struct stat opened;
    if (!folder || fstat(folder.Get(), &opened) != 0)
        return nullptr;
    // The identity comes from the opened descriptor, since the path may have changed after the
    // first stat. Callers still holding the old pointer keep that folder open.
    m_device = opened.st_dev;
    m_inode = opened.st_ino;
    m_folder = std::make_shared<const FileDescriptor>(std::move(folder));
    return m_folder;
}

} // namespace pelmo
