#include "client/server/ResolveCacheFile.h"

#include "common/files/MakeDirs.h"
#include "common/net/DownloadToFile.h"
#include "common/net/SharedFetch.h"

#include <sys/stat.h>
#include <vector>

namespace pelmo {

namespace {

constexpr const char* BootMovieName = "pelmoboot.swf";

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

// The components left after resolving "." and ".."; nullopt when a ".."
// climbs above the start.
std::optional<std::vector<std::string>> NormalisedComponents(const std::string& path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        std::string component = path.substr(start, end - start);
        if (component == "..") {
            if (components.empty())
                return std::nullopt;
            components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(std::move(component));
        }
        start = end + 1;
    }
    return components;
}

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

} // namespace

bool IsInsideRoot(const std::string& root, const std::string& path) {
    if (path.find('\0') != std::string::npos || root.find('\0') != std::string::npos)
        return false;
    if (!path.starts_with(root))
        return false;
    return NormalisedComponents(path.substr(root.size())).has_value();
}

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
    item.insideRoot = IsInsideRoot(cacheRoot, item.localPath);
    item.fetchUrl = baseUrl.empty() ? std::string() : baseUrl + stripped;
    item.alwaysFetch = stripped.find(BootMovieName) != std::string::npos || item.extension == "xml";
    return item;
}

CacheFile ResolveCacheFile(const std::string& cacheRoot, const std::string& baseUrl,
                           const std::string& target, const DownloadLimits& limits) {
    CacheTarget item = DeriveCacheTarget(cacheRoot, baseUrl, target);
    CacheFile result{std::nullopt, item.pathPart, item.extension};
    if (!item.insideRoot)
        return result;
    result.localPath = item.localPath;
    if (item.fetchUrl.empty())
        return result;
    if (!item.alwaysFetch && Exists(item.localPath))
        return result;

    if (!item.directoryPart.empty())
        MakeDirs(item.folder);
    // Requests that come while the path is being fetched take that fetch's
    // outcome; the file is checked again inside, so a request that just
    // missed a successful fetch finds the file instead of fetching it again.
    FetchOnce(item.localPath, limits.stop, [&] {
        if (item.alwaysFetch)
            DownloadToFile(item.fetchUrl, item.localPath, limits);
        if (!Exists(item.localPath))
            DownloadToFile(item.fetchUrl, item.localPath, limits);
        return Exists(item.localPath);
    });
    return result;
}

} // namespace pelmo
