#include "common/net/DownloadToFile.h"

#include <sys/stat.h>

namespace pelmo {

void MakeDirs(const std::string& path) {
    if (path.empty())
        return;
    std::string folders = path;
    if (folders.back() != '/')
        folders += '/';
    // Every prefix that ends at a "/" names one folder along the path; the
    // root "/" itself always exists.
    for (size_t slash = folders.find('/', 1); slash != std::string::npos;
         slash = folders.find('/', slash + 1)) {
        std::string folder = folders.substr(0, slash + 1);
        struct stat status;
        if (stat(folder.c_str(), &status) == 0)
            continue;
        mkdir(folder.c_str(), 0777);
    }
}

} // namespace pelmo
