#include "common/net/DownloadToFile.h"

#include "common/folders/Folders.h"
#include "common/net/Curl.h"
#include "common/net/PathLock.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr long ConnectTimeoutMs = 30000;
// libcurl would wait for a stalled body forever; give up after 30 s without
// a byte, as long as a connect may take.
constexpr long StallSeconds = 30;
constexpr long MaxRedirects = 20;

// A file beside the target that becomes the target only by Commit.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string target) : m_target(std::move(target)) {}
    ~TemporaryFile() { Discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Open() {
        if (m_fd >= 0)
            return true;
        static std::atomic<unsigned> counter{0};
        size_t slash = m_target.rfind('/');
        std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = folder + "." + name + "." + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + ".part";
            m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        return m_fd >= 0;
    }

    bool Append(const char* data, size_t size) {
        while (size > 0) {
            ssize_t written = write(m_fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t>(written);
            m_size += static_cast<size_t>(written);
        }
        return true;
    }

    size_t Size() const { return m_size; }

    bool Commit() {
        if (!Open())
            return false;
        bool closed = close(m_fd) == 0;
        m_fd = -1;
        if (!closed || rename(m_path.c_str(), m_target.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

    void Discard() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        if (!m_path.empty())
            unlink(m_path.c_str());
        m_path.clear();
        m_size = 0;
    }

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    size_t m_size = 0;
};

struct Transfer {
    CURL* curl;
    TemporaryFile* file;
    bool rejected = false; // a body of a response other than 200 arrived
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        transfer->rejected = true;
        return 0;
    }
    size_t bytes = size * count;
    if (!transfer->file->Open() || !transfer->file->Append(data, bytes))
        return 0;
    return bytes;
}

long FinalStatus(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0)
        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &status);
    return status;
}

} // namespace

bool DownloadToFile(const std::string& url, const std::string& localPath) {
    if (localPath.empty() || url.empty())
        return false;
    InitialiseCurl();
    CurlHandle curl(curl_easy_init());
    if (!curl)
        return false;
    // Always from the server itself, never from a cache on the way.
    CurlHeaders headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (headers)
        curl_slist_append(headers.get(), "Pragma: no-cache");
    std::string agent = ProgramName();

    ScopedPathLock pathLock(localPath);
    TemporaryFile file(localPath);
    Transfer transfer{curl.get(), &file};

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, StallSeconds);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    CURLcode result = curl_easy_perform(handle);
    if (FinalStatus(handle) == 407) {
        // One more try with empty proxy credentials, as a proxy that asks
        // for a login may accept the session's default one.
        file.Discard();
        transfer.rejected = false;
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, "");
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, "");
        curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        result = curl_easy_perform(handle);
    }
    if (result != CURLE_OK || transfer.rejected || FinalStatus(handle) != 200)
        return false;

    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && file.Size() != static_cast<size_t>(length))
        return false;
    return file.Commit();
}

} // namespace pelmo
