#include "client/server/HTTPServer.h"

#include "client/server/ConnectionBounds.h"
#include "client/server/HttpDate.h"
#include "client/server/PortChoice.h"
#include "client/server/PortProbe.h"
#include "client/server/ResolveCacheFile.h"
#include "client/server/StreamedMiss.h"
#include "common/files/MakeDirs.h"
#include "common/net/Curl.h"
#include "common/net/DownloadToFile.h"

#include <ctime>

namespace pelmo {

namespace {

constexpr const char* kStatusOk = "200 OK";
constexpr const char* kStatusNotFound = "404 Resource not found";
constexpr const char* kServerName = "Dar1.0";
constexpr const char* kDefaultContentType = "text/html";
constexpr const char* kKeepAliveMarker = "\nConnection: Keep-Alive";
// Cache files kept open between requests, descriptors allowing: a movie and
// what it loads.
constexpr size_t kMostOpenFiles = 32;

void AppendFileHeader(const std::string& status, const std::string& date, uint64_t length,
                      bool keepAlive, const std::string& contentType, std::string& header) {
    header.append("HTTP/1.0 ").append(status).append("\r\nDate: ").append(date);
    header.append("\r\nServer: ").append(kServerName);
    header.append("\r\nAccept-Ranges: bytes\r\nContent-Length: ").append(std::to_string(length));
    header.append("\r\nConnection: ").append(keepAlive ? "Keep-Alive" : "close");
    header.append("\r\nContent-Type: ").append(contentType).append("\r\n\r\n");
}

std::string NotFoundResponse(const std::string& date) {
    std::string response;
    response.append("HTTP/1.0 ").append(kStatusNotFound);
    response.append("\r\nContent-Length: 0\r\nContent-Type: text/html\r\nDate: ").append(date);
    response.append("\r\nServer: ").append(kServerName).append("\r\n\r\n");
    return response;
}

// The response from an opened cache file, or that there is none.
void AnswerWithFile(CacheFile& file, const std::string& date, const std::string& contentType,
                    ServerResponse& response, int& keepAlive) {
    // The length is the open file's: a newer copy renamed over it meanwhile
    // does not change what this response sends.
    response.bytes.clear();
    if (file.file) {
        response.fileLength = file.size;
        AppendFileHeader(kStatusOk, date, response.fileLength, keepAlive == 1, contentType,
                         response.bytes);
        // Sent from the page cache, even a small file: copying it through
        // here costs more than the sendfile call.
        response.file = std::move(file.file);
        response.growing = std::move(file.growing);
        return;
    }
    response.file.reset();
    response.growing.reset();
    response.fileLength = 0;
    response.bytes = NotFoundResponse(date);
    keepAlive = 0;
}

} // namespace

CHTTPServer::CHTTPServer(std::string contentUrl)
    : m_mimeTable{
          {"swf", "application/x-shockwave-flash"},
          {"mp3", "audio/mpeg"},
          {"gif", "image/gif"},
          {"jpeg", "image/jpeg"},
          {"jpg", "image/jpeg"},
          {"bin", "application/octet-stream"},
          {"dll", "application/octet-stream"},
          {"iso", "application/octet-stream"},
          {"exe", "application/octet-stream"},
          {"gz", "application/x-gzip"},
          {"js", "application/x-javascript"},
          {"zip", "application/zip"},
          {"cab", "application/x-compressed"},
          {"mid", "audio/midi"},
          {"rmi", "audio/midi"},
          {"wav", "audio/wav"},
          {"bmp", "image/bmp"},
          {"htm", "text/html"},
          {"html", "text/html"},
          {"txt", "text/plain"},
          {"css", "text/css"},
          {"mpeg", "video/mpeg"},
          {"mpg", "video/mpeg"},
          {"mpe", "video/mpeg"},
          {"avi", "video/msvideo"},
          {"mov", "video/quicktime"},
      } {
    SetContentUrl(std::move(contentUrl));
}

CHTTPServer::~CHTTPServer() {
    // Connection threads call into this object: they must be gone first.
    if (IsRunning())
        Shutdown();
    WaitForAbandonedThreads();
}

void CHTTPServer::SetContentUrl(std::string contentUrl) {
    if (!contentUrl.empty() && contentUrl.back() != '/')
        contentUrl += '/';
    m_contentUrl = std::move(contentUrl);
}

int CHTTPServer::Start(const std::string& cacheRoot, const std::string& defaultDocument,
                       int firstPort, int idleTimeoutMs) {
    DeleteLogFile();
    // The HTTP client's set-up (OpenSSL's configuration) is read here, not on
    // the first request that misses.
    InitialiseCurl();
    m_cacheRoot = cacheRoot;
    m_defaultDocument = defaultDocument;
    if (m_cacheRoot.empty() || m_cacheRoot.back() != '/')
        m_cacheRoot += '/';
    m_rootFolder = std::make_unique<CacheRootFolder>(m_cacheRoot);
    m_openFiles =
        std::make_unique<OpenFileCache>(SpareDescriptors(ConnectionCap(Bounds()), kMostOpenFiles));
    m_fetches = std::make_unique<StreamingFetches>();
    MakeDirs(m_cacheRoot);
    const unsigned idleMs = static_cast<unsigned>(idleTimeoutMs < 0 ? 0 : idleTimeoutMs);
    // Read once: a port taken since then fails its bind, which moves on too.
    const PortSet inUse = firstPort > 0 ? PortsInUse() : PortSet{};
    bool gaveUp = false;
    int port = ChooseListeningPort(
        firstPort, kLastServerPort, [&](int candidate) { return inUse.test(candidate); },
        [&](int candidate) {
            if (Run(candidate, idleMs))
                return ListenAttempt{GetPort(), false};
            gaveUp = !ListenFailed();
            return ListenAttempt{0, !gaveUp};
        });
    if (port > 0)
        return 1;
    // Run said why it gave up; a range without a free port is said here.
    if (!gaveUp)
        WriteLine("No free port for the local server from the first port up", "Start", firstPort);
    return 0;
}

void CHTTPServer::ForgetOpenFiles() {
    if (m_openFiles)
        m_openFiles->Clear();
}

int CHTTPServer::OnClientConnect(const std::string&, int) {
    return 0;
}

int CHTTPServer::OnDataSent(size_t) {
    return 0;
}

int CHTTPServer::IsRequestComplete(const std::string& data) {
    return data.size() >= 4 && data.ends_with("\r\n\r\n") ? 1 : 0;
}

const std::string& CHTTPServer::ContentTypeFor(const std::string& extension) const {
    static const std::string fallback = kDefaultContentType;
    auto entry = m_mimeTable.find(extension);
    return entry == m_mimeTable.end() ? fallback : entry->second;
}

int CHTTPServer::ParseRequest(const std::string& request, ServerResponse& response,
                              int& keepAlive) {
    size_t space = request.find(' ');
    if (space == std::string::npos) {
        WriteLine("No 'space' found in Request String #2", "ParseRequest", 0);
        return 0;
    }
    std::string target;
    if (request.compare(0, space, "GET") == 0) {
        // The target ends at the next space; a request line without a version
        // must not carry its line end into the file name or the fetch URL.
        size_t end = request.find_first_of(" \r\n", space + 1);
        target = request.substr(space + 1, end == std::string::npos ? end : end - space - 1);
        if (target == "/")
            target = m_defaultDocument;
    }
    // Anything but GET keeps the empty target: it names the cache root
    // folder, no file opens, and the reply is the not-found response.
    if (request.find(kKeepAliveMarker) != std::string::npos)
        keepAlive = 1;

    DownloadLimits limits = m_downloadLimits;
    limits.stop = ShutdownToken();
    limits.onForeignRedirect = [this](long status, const std::string& from, const std::string& to) {
        WriteLine(RefusedRedirectMessage(from, to), "ResolveCacheFile", static_cast<int>(status));
    };
    CacheFile file = m_rootFolder ? ResolveCacheFile(*m_rootFolder, m_contentUrl, target, limits,
                                                     m_openFiles.get(), m_fetches.get())
                                  : ResolveCacheFile(m_cacheRoot, m_contentUrl, target, limits);
    const std::string& contentType = ContentTypeFor(file.extension);
    std::string date = FormatHttpDate(std::time(nullptr));
    response.work.reset();
    if (!file.download) {
        AnswerWithFile(file, date, contentType, response, keepAlive);
        return 1;
    }
    // The first request for a missing file runs its download itself.
    const bool keep = keepAlive == 1;
    response.work = std::make_unique<StreamedMiss>(
        std::move(file.download), std::move(file.growing),
        [date, &contentType, keep](uint64_t length, std::string& bytes) {
            AppendFileHeader(kStatusOk, date, length, keep, contentType, bytes);
        },
        [this, target, date, &contentType](ServerResponse& stored, int& storedKeepAlive) {
            CacheFile opened =
                ResolveCacheFile(*m_rootFolder, std::string(), target, {}, m_openFiles.get());
            AnswerWithFile(opened, date, contentType, stored, storedKeepAlive);
        });
    return 1;
}

} // namespace pelmo
