#pragma once

#include "common/files/FileDescriptor.h"

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace pelmo {

// The cache root's folder, kept open between requests. Each use checks that
// the root's path still names the folder held (clearing the cache deletes
// it and a fetch makes it again; it may be moved away) and opens the path
// afresh when not: a stat instead of an open and a close per request. While
// the folder is held its inode cannot be reused, so the same device and
// inode mean the same folder. Safe to use from many threads.
class CacheRootFolder {
public:
    explicit CacheRootFolder(std::string path);

    const std::string& Path() const { return m_path; }
    // The folder the path names now, resolved as usual; null (errno set)
    // when there is none.
    std::shared_ptr<const FileDescriptor> Open();

private:
    const std::string m_path;
    std::mutex m_mutex;
    std::shared_ptr<const FileDescriptor> m_folder;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace pelmo
