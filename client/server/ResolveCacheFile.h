#pragma once

#include "client/server/CacheRootFolder.h"
#include "client/server/OpenFileCache.h"
#include "client/server/StreamingFetches.h"
#include "common/files/FileDescriptor.h"
#include "common/net/DownloadToFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmo {

// What a request target names in the cache and on the content site.
struct CacheTarget {
    std::string strippedTarget; // the target less its leading "/" or "//"
    std::string query;          // after the last "?" (at position 1 or later)
    std::string pathPart;       // the stripped target before that "?"
    std::string extension;      // after the last "." of the path part, lower-case ASCII
    std::string directoryPart;  // the folders of the path part below the cache root
    std::string fileName;       // the last component of the path part
    std::string folder;         // cache root + directory part
    std::string localPath;      // the file that answers the target
    std::string relativePath;   // localPath below the cache root
    std::string fetchUrl;       // content site base URL + stripped target
    // relativePath holds no "." or ".." component and no control byte, and
    // localPath is short enough to be a Linux path: the name stays below
    // the cache root whatever the file system holds.
    bool insideRoot = false;
    bool alwaysFetch = false; // the boot movie and XML files are fetched on every request
};

// Pure derivation: no file system access. cacheRoot ends with "/", baseUrl
// with "/" (or is empty: nothing is fetched).
CacheTarget DeriveCacheTarget(const std::string& cacheRoot, const std::string& baseUrl,
                              const std::string& target);

struct CacheFile {
    std::optional<std::string> localPath; // none when the target leaves the cache root
    std::string pathPart;
    std::string extension;
    // The cached file opened for reading: a regular file below the cache
    // root, reached without a symbolic link. Null when there is none.
    std::shared_ptr<const FileDescriptor> file;
    uint64_t size = 0; // the open file's size
    // Set while the file is still being downloaded: file is the download's
    // temporary file, size the length the site announced, and the bytes
    // past what this tells are written may only be sent once they are.
    std::shared_ptr<GrowingFile> growing;
    // Set for the first request for a missing file: the caller runs the
    // download (growing tells of its body; file is null until then, and
    // the stored file is opened afresh when no body began).
    std::unique_ptr<StreamingFetches::Download> download;
};

// Maps a request target to its cached file, fetching it from the content
// site when it is missing, and on every request for the boot movie and for
// XML files. A fetch that fails leaves the older copy, and no folder made
// for it.
// Requests for one path while it is being fetched share that fetch. Folders
// are made, files written and the answer opened only below the cache root's
// folder, never through a symbolic link.
CacheFile ResolveCacheFile(const std::string& cacheRoot, const std::string& baseUrl,
                           const std::string& target, const DownloadLimits& limits = {});
// The same below a root folder kept open between requests (its path ends
// with "/"). With openFiles, a file opened is kept open there, and one kept
// there that its name still leads to is answered without opening it again;
// files fetched on every request are never kept. With fetches, a missing
// file is answered while it arrives when the site tells its length (else
// once it is stored): the first request for it gets the download to run,
// later ones join it.
CacheFile ResolveCacheFile(CacheRootFolder& cacheRoot, const std::string& baseUrl,
                           const std::string& target, const DownloadLimits& limits = {},
                           OpenFileCache* openFiles = nullptr, StreamingFetches* fetches = nullptr);

} // namespace pelmo
