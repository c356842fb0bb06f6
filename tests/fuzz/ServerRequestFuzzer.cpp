// Any bytes as a complete request to the local content server, with a
// content site that answers every fetch: the handler must answer or refuse
// without fault, no byte from outside the cache may be served, and nothing
// may appear or change outside it.

#include "client/server/HTTPServer.h"
#include "client/server/ResolveCacheFile.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Answers every request with 200 and a short body, so that any fetch the
// server makes really writes a file.
class AnsweringSite {
public:
    AnsweringSite() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 64) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            abort();
        m_port = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    void Serve() {
        for (;;) {
            int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nFETCHED";
            [[maybe_unused]] ssize_t sent = send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(connection);
        }
    }
    int m_listener = -1;
    int m_port = 0;
};

void Write(const fs::path& path, const char* bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    fputs(bytes, file);
    fclose(file);
}

// The cache sits three levels down, so that every climb the old check let
// through stays inside the fixture and shows in the listings below.
struct Fixture {
    fs::path folder;
    fs::path cache;
    AnsweringSite site;
    pelmo::CHTTPServer server{site.Url()};
    std::set<std::string> outsideBefore;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "pelmo-fuzz-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        cache = folder / "a/b/sz";
        fs::create_directories(folder / "a/b/outdir");
        for (const char* name : {"secret.swf", "a/secret.swf", "a/b/secret.swf",
                                 "a/b/outdir/secret.swf", "a/b/outdir/list.xml"})
            Write(folder / name, "SECRET");
        MakeCache();
        server.SetLogFolder((folder / "a/b/secret.swf/log").string());
        if (!server.Start(cache.string(), "INDEX.HTML", 0, 20000))
            abort();
        outsideBefore = Outside();
    }

    // Files and links to outside; re-made now and then so that fetched
    // files do not pile up.
    void MakeCache() {
        fs::remove_all(cache);
        fs::create_directories(cache / "swf");
        for (const char* name : {"INDEX.HTML", "swf/a.swf", "v=2a.swf", "list.xml"})
            Write(cache / name, "content");
        fs::create_symlink(folder / "a/b/secret.swf", cache / "link.swf");
        fs::create_symlink(folder / "a/b/outdir", cache / "linkdir");
        fs::create_symlink("../..", cache / "swf/up");
        fs::create_symlink(folder / "a/b/outdir/list.xml", cache / "swf/list.xml");
    }

    // Every name outside the cache with its bytes.
    std::set<std::string> Outside() const {
        std::set<std::string> entries;
        for (const fs::path& level :
             {folder, folder / "a", folder / "a/b", folder / "a/b/outdir"}) {
            for (const auto& entry : fs::directory_iterator(level)) {
                std::string line = entry.path().string();
                if (entry.is_regular_file()) {
                    FILE* file = fopen(entry.path().c_str(), "rb");
                    char bytes[16] = {};
                    size_t got = file ? fread(bytes, 1, sizeof bytes - 1, file) : 0;
                    if (file)
                        fclose(file);
                    line += " " + std::string(bytes, got);
                }
                entries.insert(line);
            }
        }
        return entries;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    static unsigned runs = 0;
    if (++runs % 512 == 0)
        fixture.MakeCache();
    std::string request(reinterpret_cast<const char*>(data), size);
    const std::string& root = fixture.server.CacheRoot();

    // The target as the handler finds it: a name judged inside stays inside
    // as Linux reads it ("\" is no separator there).
    size_t space = request.find(' ');
    std::string target = space == std::string::npos ? request : request.substr(space + 1);
    target = target.substr(0, target.find_first_of(" \r\n"));
    pelmo::CacheTarget item = pelmo::DeriveCacheTarget(root, "", target);
    if (item.insideRoot) {
        std::string normal = fs::path(item.localPath).lexically_normal().string();
        if (!(normal.starts_with(root) || normal + "/" == root))
            abort();
    }

    // Kept between inputs, as a connection keeps it between requests.
    static pelmo::ServerResponse response;
    int keepAlive = size % 2;
    if (fixture.server.ParseRequest(request, response, keepAlive)) {
        // A miss's first request runs its download as the connection would.
        if (std::unique_ptr<pelmo::ResponseWork> work = std::move(response.work))
            work->Make(response, keepAlive, [] {});
        const std::string& head = response.bytes;
        bool ok = head.starts_with("HTTP/1.0 200 OK\r\n") ||
                  head.starts_with("HTTP/1.0 404 Resource not found\r\n");
        if (!ok || (keepAlive != 0 && keepAlive != 1))
            abort();
        // The body as the connection would send it.
        char body[64] = {};
        if (response.file && pread(response.file->Get(), body, sizeof body - 1, 0) < 0)
            abort();
        if (head.find("SECRET") != std::string::npos || std::string(body).find("SECRET") == 0)
            abort();
    }
    if (fixture.Outside() != fixture.outsideBefore)
        abort();
    fixture.server.IsRequestComplete(request);
    return 0;
}
