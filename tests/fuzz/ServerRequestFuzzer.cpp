// Any bytes as a complete request to the local content server: the handler
// must answer or refuse without fault, and no target may name a file outside
// the cache root.

#include "client/server/HTTPServer.h"
#include "client/server/ResolveCacheFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path folder;
    pelmo::CHTTPServer server; // nothing to fetch from

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "pelmo-fuzz-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        fs::create_directories(folder / "sz/swf");
        for (const char* name : {"sz/INDEX.HTML", "sz/swf/a.swf", "sz/v=2a.swf", "sz/list.xml"}) {
            FILE* file = fopen((folder / name).c_str(), "wb");
            fputs("content", file);
            fclose(file);
        }
        // A log folder that cannot exist: refused requests cost no disk.
        server.SetLogFolder((folder / "sz/INDEX.HTML/log").string());
        if (!server.Start((folder / "sz").string(), "INDEX.HTML", 0, 20000))
            abort();
    }
};

bool StaysInside(const std::string& root, const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    return normal.starts_with(root) || normal + "/" == root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    std::string request(reinterpret_cast<const char*>(data), size);
    const std::string& root = fixture.server.CacheRoot();

    // The target as the handler finds it.
    size_t space = request.find(' ');
    std::string target = space == std::string::npos ? request : request.substr(space + 1);
    target = target.substr(0, target.find_first_of(" \r\n"));
    pelmo::CacheTarget item = pelmo::DeriveCacheTarget(root, "", target);
    if (item.insideRoot && item.localPath.find('\\') == std::string::npos &&
        !StaysInside(root, item.localPath))
        abort();
    pelmo::CacheFile file = pelmo::ResolveCacheFile(root, "", target);
    if (file.localPath.has_value() != item.insideRoot)
        abort();

    // Kept between inputs, as a connection keeps it between requests.
    static std::string response;
    int keepAlive = size % 2;
    if (fixture.server.ParseRequest(request, response, keepAlive)) {
        bool ok = response.starts_with("HTTP/1.0 200 OK\r\n") ||
                  response.starts_with("HTTP/1.0 404 Resource not found\r\n");
        if (!ok || (keepAlive != 0 && keepAlive != 1))
            abort();
    }
    fixture.server.IsRequestComplete(request);
    return 0;
}
