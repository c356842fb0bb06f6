#include "client/server/ResolveCacheFile.h"

#include "client/server/NewCacheFolders.h"
#include "client/server/OpenBeneath.h"
#include "common/files/MakeDirs.h"
#include "common/net/DownloadToFile.h"
#include "common/net/SharedFetch.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace pelmo {

namespace {

constexpr const char* kBootMovieName = "pelmoboot.swf";

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string StripLeadingSlashes(const std::string& target) {
    if (target.starts_with("//"))
        return target.substr(2);
    if (target.starts_with("/"))
        return target.substr(1);
    return target;
}

bool ExistsIn(int folder, const std::string& name) {
    struct stat status;
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The fetch steps, with every folder made and every file written through a
// folder opened below the root: a link placed in the cache cannot redirect
// them. Folders made for a fetch that leaves no file go again. The download goes through the open
// folder's /proc name. True when a file is there afterwards.
bool FetchIntoCache(int root, const CacheTarget& item, const DownloadLimits& limits) {
    NewCacheFolders folders(root, item.directoryPart);
    std::string_view relative = item.relativePath;
    size_t slash = relative.rfind('/');
    std::string_view parent = slash == std::string_view::npos ? "" : relative.substr(0, slash);
    std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    FileDescriptor folder = OpenFolderBeneath(root, parent, false);
    if (!folder || leaf.empty())
        return false;
    std::string path = "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + leaf;
    if (item.alwaysFetch)
        DownloadToFile(item.fetchUrl, path, limits);
    if (!ExistsIn(folder.Get(), leaf))
        DownloadToFile(item.fetchUrl, path, limits);
    if (!ExistsIn(folder.Get(), leaf))
        return false;
    folders.Keep();
    return true;
}

// Joins the download of a missing file and waits for its body to begin, or
// is its first request and gets the download to run.
void StreamMissingFile(StreamingFetches& fetches, std::shared_ptr<const FileDescriptor> root,
                       const CacheTarget& item, const DownloadLimits& limits, CacheFile& result) {
    StreamingFetches::Joined joined =
        fetches.Join(item.localPath, [root, item, limits](GrowingFile& file) {
            DownloadLimits told = limits;
            told.growing = &file;
            return FetchIntoCache(root->Get(), item, told);
        });
    if (joined.download) {
        result.growing = std::move(joined.file);
        result.download = std::move(joined.download);
        return;
    }
    if (std::optional<GrowingFile::Body> body = joined.file->WaitForBegin(limits.stop)) {
        result.file = std::move(body->reader);
        result.size = body->length;
        result.growing = std::move(joined.file);
    }
}

} // namespace

CacheTarget DeriveCacheTarget(const std::string& cacheRoot, const std::string& baseUrl,
                              const std::string& target) {
    CacheTarget item;
    item.strippedTarget = StripLeadingSlashes(target);
    const std::string& stripped = item.strippedTarget;

    size_t question = stripped.rfind('?');
    if (question != std::string::npos && question >= 1) {
        item.query = stripped.substr(question + 1);
        item.pathPart = stripped.substr(0, question);
    } else {
        item.pathPart = stripped;
    }

    if (size_t dot = item.pathPart.rfind('.'); dot != std::string::npos)
        item.extension = LowerAscii(item.pathPart.substr(dot + 1));

    size_t slash = item.pathPart.rfind('/');
    if (slash != std::string::npos && slash >= 1) {
        item.directoryPart = item.pathPart.substr(0, slash);
        if (item.directoryPart.starts_with("/"))
            item.directoryPart.erase(0, 1);
        item.fileName = item.pathPart.substr(slash + 1);
    } else {
        item.fileName = item.pathPart;
    }

    item.folder = cacheRoot + item.directoryPart;
    std::string name = item.extension == "xml" ? item.fileName : item.query + item.fileName;
    std::string separator = item.folder.ends_with("/") ? "" : "/";
    item.localPath = item.folder + separator + name;
    item.relativePath = item.localPath.substr(cacheRoot.size());
    item.insideRoot = IsPlainRelativePath(item.relativePath) && item.localPath.size() < PATH_MAX;
    item.fetchUrl = baseUrl.empty() ? std::string() : baseUrl + stripped;
    item.alwaysFetch =
        stripped.find(kBootMovieName) != std::string::npos || item.extension == "xml";
    return item;
}

CacheFile ResolveCacheFile(const std::string& cacheRoot, const std::string& baseUrl,
                           const std::string& target, const DownloadLimits& limits) {
    CacheRootFolder root(cacheRoot);
    return ResolveCacheFile(root, baseUrl, target, limits);
}

CacheFile ResolveCacheFile(CacheRootFolder& cacheRoot, const std::string& baseUrl,
                           const std::string& target, const DownloadLimits& limits,
                           OpenFileCache* openFiles, StreamingFetches* fetches) {
    CacheTarget item = DeriveCacheTarget(cacheRoot.Path(), baseUrl, target);
    CacheFile result{std::nullopt, item.pathPart, item.extension, {}, 0, {}, {}};
    if (!item.insideRoot)
        return result;
    result.localPath = item.localPath;
    // What is fetched every time is a new file every time: not worth keeping.
    bool keep = openFiles && !(item.alwaysFetch && !item.fetchUrl.empty());
    if (keep) {
        if (std::optional<OpenFileCache::File> kept = openFiles->Find(item.localPath)) {
            result.file = std::move(kept->descriptor);
            result.size = kept->size;
            return result;
        }
    }
    std::shared_ptr<const FileDescriptor> root = cacheRoot.Open();
    // The root is ours to make, as Start makes it; a fetch recreates it.
    if (!root && errno == ENOENT && !item.fetchUrl.empty()) {
        MakeDirs(cacheRoot.Path());
        root = cacheRoot.Open();
    }
    if (!root)
        return result;
    auto open = [&] {
        struct stat opened;
        FileDescriptor file =
            OpenFileBeneath(root->Get(), item.relativePath, KernelBeneathMethod(), &opened);
        if (!file)
            return false;
        result.size = static_cast<uint64_t>(opened.st_size);
        result.file = std::make_shared<const FileDescriptor>(std::move(file));
        if (keep)
            openFiles->Keep(item.localPath, result.file, opened);
        return true;
    };
    if (item.fetchUrl.empty() || !item.alwaysFetch) {
        // Only a name with nothing behind it is fetched: a link or a folder
        // there is not replaced.
        if (open() || errno != ENOENT || item.fetchUrl.empty())
            return result;
    }

    // A missing file is sent as it arrives; one fetched on every request is
    // not, so that a refresh that fails midway still serves the older copy.
    if (fetches && !item.alwaysFetch) {
        StreamMissingFile(*fetches, root, item, limits, result);
        if (!result.file && !result.download)
            open(); // stored whole without a known length, or not at all
        return result;
    }
    // Requests that come while the path is being fetched take that fetch's
    // outcome; the file is checked again inside, so a request that just
    // missed a successful fetch finds the file instead of fetching it again.
    FetchOnce(item.localPath, limits.stop,
              [&] { return FetchIntoCache(root->Get(), item, limits); });
    open();
    return result;
}

} // namespace pelmo
