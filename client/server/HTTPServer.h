#pragma once

#include "client/server/CacheRootFolder.h"
#include "client/server/GenericServer.h"
#include "client/server/OpenFileCache.h"
#include "client/server/StreamingFetches.h"
#include "common/net/DownloadToFile.h"

#include <map>
#include <memory>
#include <string>

namespace pelmo {

// The local content server: answers GET requests from the movie player with
// files under the cache root, fetching them from the content site on demand.
class CHTTPServer : public CGenericServer {
public:
    // contentUrl: the content site base URL (a "/" is appended when missing);
    // empty means nothing is ever fetched.
    explicit CHTTPServer(std::string contentUrl = {});
    ~CHTTPServer() override;

    void SetContentUrl(std::string contentUrl);
    const std::string& ContentUrl() const { return m_contentUrl; }
    // Size and time limits of each fetch from the content site; set before
    // Start. Their stop is always the server's shutdown.
    void SetDownloadLimits(const DownloadLimits& limits) { m_downloadLimits = limits; }

    // Begins a fresh run log, creates the cache root, and runs the server on
    // the first port at or above firstPort (up to the last port) that no TCP
    // socket on the machine uses and whose bind succeeds. 1 when it runs, then
    // GetPort() is the port it listens on; 0 when not (the reason is in the
    // run log). firstPort 0 lets the system choose any free port.
    int Start(const std::string& cacheRoot, const std::string& defaultDocument, int firstPort,
              int idleTimeoutMs);

    const std::string& CacheRoot() const { return m_cacheRoot; }
    // Closes the cache files kept open for later requests: after clearing
    // the cache, so that its deleted files free their disk space at once.
    void ForgetOpenFiles();

    int OnClientConnect(const std::string& ip, int port) override;
    int OnDataSent(size_t byteCount) override;
    int IsRequestComplete(const std::string& data) override;
    int ParseRequest(const std::string& request, ServerResponse& response, int& keepAlive) override;

private:
    const std::string& ContentTypeFor(const std::string& extension) const;

    std::string m_cacheRoot;
    std::unique_ptr<CacheRootFolder> m_rootFolder; // made by Start
    std::unique_ptr<OpenFileCache> m_openFiles;    // made by Start
    // The downloads running, on the threads of their first requests; made by Start.
    std::unique_ptr<StreamingFetches> m_fetches;
    std::string m_defaultDocument;
    std::map<std::string, std::string> m_mimeTable;
    std::string m_contentUrl;
    DownloadLimits m_downloadLimits;
};

} // namespace pelmo
