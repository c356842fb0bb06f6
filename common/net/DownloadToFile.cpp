#include "common/net/DownloadToFile.h"

#include "common/files/FileDescriptor.h"
#include "common/files/WriteAll.h"
#include "common/folders/Folders.h"
#include "common/net/Curl.h"
#include "common/net/GrowingFile.h"
#include "common/net/PathLock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr long kConnectTimeoutMs = 30000;
// libcurl would wait for a stalled body forever; give up after 30 s without
// a byte, as long as a connect may take.
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 20;
// Bytes curl hands over per write: fewer, larger writes to the file and
// wake-ups of its readers than curl's 16 KiB, at a bounded cost per download.
constexpr long kReceiveBufferSize = 256 * 1024;

// A file beside the target that becomes the target only by Commit.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string target) : m_target(std::move(target)) {}
    ~TemporaryFile() { Discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // A short name of its own, whatever the target's length: a target name
    // near the file-name limit must still be cacheable.
    bool Open() {
        if (m_fd >= 0)
            return true;
        static std::atomic<unsigned> counter{0};
        size_t slash = m_target.rfind('/');
        std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = folder + ".pelmo-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + ".part";
            m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            m_path.clear();
        return m_fd >= 0;
    }

    bool Append(const char* data, size_t size) {
        if (!WriteAll(m_fd, data, size))
            return false;
        m_size += size;
        return true;
    }

    size_t Size() const { return m_size; }

    // The same file opened again for reading, for readers of a growing body.
    std::shared_ptr<const FileDescriptor> OpenReader() const {
        std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        FileDescriptor reader(open(self.c_str(), O_RDONLY | O_CLOEXEC));
        if (!reader)
            return nullptr;
        return std::make_shared<const FileDescriptor>(std::move(reader));
    }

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

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, host and port of an absolute URL, lower-case.
struct Origin {
    std::string scheme, host, port;

    bool operator==(const Origin&) const = default;
    std::string Text() const { return scheme + "://" + host + ":" + port; }
    // http on its own port to https on its own, same host: the one move
    // between origins that takes nothing from the site's owner.
    bool UpgradesTo(const Origin& next) const {
        return scheme == "http" && port == "80" && next.scheme == "https" && next.port == "443" &&
               next.host == host;
    }
};

std::string Lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Nothing when the address is not absolute.
std::optional<Origin> OriginOf(const std::string& address) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::string parts[3];
    const CURLUPart names[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    for (int i = 0; i < 3; ++i) {
        char* text = nullptr;
        if (curl_url_get(url.get(), names[i], &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
            return std::nullopt;
        parts[i] = Lowered(text);
        curl_free(text);
    }
    return Origin{parts[0], parts[1], parts[2]};
}

struct Transfer {
    CURL* curl;
    TemporaryFile* file;
    const DownloadLimits* limits;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool rejected = false; // a body of a response other than 200 arrived
    bool tooLarge = false;
    bool growing = false; // limits->growing was told the body began
};

// Tells the growing file's readers what was written; the first time, when
// the site sent a length, that the body began.
void ReportGrowth(Transfer& transfer) {
    GrowingFile* growing = transfer.limits->growing;
    if (!growing)
        return;
    if (transfer.growing) {
        growing->Grow(transfer.file->Size());
        return;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length <= 0)
        return;
    std::shared_ptr<const FileDescriptor> reader = transfer.file->OpenReader();
    if (!reader)
        return;
    transfer.growing = true;
    growing->Begin(std::move(reader), static_cast<uint64_t>(length), transfer.file->Size());
}

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (IsRedirect(status))
        return size * count; // followed by hand, or refused: its body is nothing to keep
    if (status != 200) {
        transfer->rejected = true;
        return 0;
    }
    size_t bytes = size * count;
    if (transfer->file->Size() + bytes > transfer->limits->maxSize) {
        transfer->tooLarge = true;
        return 0;
    }
    if (!transfer->file->Open() || !transfer->file->Append(data, bytes))
        return 0;
    ReportGrowth(*transfer);
    return bytes;
}

bool IsPastDeadline(const Transfer& transfer, curl_off_t received) {
    using namespace std::chrono;
    const DownloadLimits& limits = *transfer.limits;
    auto allowed = duration_cast<milliseconds>(limits.floor);
    if (limits.minBytesPerSecond > 0)
        allowed += milliseconds(static_cast<uint64_t>(received) * 1000 / limits.minBytesPerSecond);
    return steady_clock::now() - transfer.start > allowed;
}

// curl calls this at least once a second while a transfer runs, and once
// per wake-up of Perform's wait.
int CheckProgress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->limits->stop.stop_requested() || IsPastDeadline(*transfer, received))
        return 1;
    return 0;
}

long FinalStatus(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0)
        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &status);
    return status;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One transfer through a multi handle, whose wait a stop request wakes, so a
// stop never has to wait for curl's next progress call.
CURLcode Perform(CURL* curl, const std::stop_token& stop) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
        if (stop.stop_requested())
            break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

// One request, and once more with empty proxy credentials after a 407, as
// a proxy that asks for a login may accept the session's default one.
CURLcode PerformWithProxyRetry(CURL* handle, Transfer& transfer) {
    CURLcode result = Perform(handle, transfer.limits->stop);
    if (transfer.limits->stop.stop_requested() || FinalStatus(handle) != 407)
        return result;
    transfer.file->Discard();
    transfer.rejected = false;
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, "");
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, "");
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    return Perform(handle, transfer.limits->stop);
}

// curl would follow a redirect anywhere; the content site may only move a
// file within its own origin (or upgrade it to https), or it could make the
// client fetch (and the movie read) any address the client can reach.
CURLcode PerformFollowingOwnRedirects(CURL* handle, const std::string& url, Transfer& transfer) {
    std::optional<Origin> origin = OriginOf(url);
    std::string next;
    for (long hop = 0;; ++hop) {
        CURLcode result = PerformWithProxyRetry(handle, transfer);
        long status = FinalStatus(handle);
        if (result != CURLE_OK || !IsRedirect(status))
            return result;
        char* location = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        if (!location || hop >= kMaxRedirects)
            return CURLE_TOO_MANY_REDIRECTS;
        next = location;
        const std::optional<Origin> nextOrigin = OriginOf(next);
        const bool allowed =
            origin && nextOrigin && (*nextOrigin == *origin || origin->UpgradesTo(*nextOrigin));
        if (!allowed) {
            if (transfer.limits->onForeignRedirect)
                transfer.limits->onForeignRedirect(status, origin ? origin->Text() : url,
                                                   nextOrigin ? nextOrigin->Text() : next);
            return CURLE_TOO_MANY_REDIRECTS;
        }
        origin = nextOrigin;
        transfer.file->Discard();
        transfer.rejected = false;
        curl_easy_setopt(handle, CURLOPT_URL, next.c_str());
    }
}

} // namespace

bool DownloadToFile(const std::string& url, const std::string& localPath,
                    const DownloadLimits& limits) {
    if (localPath.empty() || url.empty() || limits.stop.stop_requested())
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

    // Another download of the path may be slow; a stop ends the wait for it too.
    ScopedPathLock pathLock(localPath, limits.stop);
    if (!pathLock.IsHeld())
        return false;
    TemporaryFile file(localPath);
    Transfer transfer{curl.get(), &file, &limits};

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A stopped transfer must not wait for a name lookup that hangs.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxSize));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    CURLcode result = PerformFollowingOwnRedirects(handle, url, transfer);
    const long status = FinalStatus(handle);
    if (status != 200 && status != 0 && !IsRedirect(status) && limits.onRefusedStatus)
        limits.onRefusedStatus(status);
    if (result != CURLE_OK || transfer.rejected || status != 200)
        return false;

    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && file.Size() != static_cast<size_t>(length))
        return false;
    return file.Commit();
}

std::string RefusedRedirectMessage(const std::string& from, const std::string& to) {
    return "Redirect from " + from + " to " + to +
           " refused: a download follows redirects only within the content site's origin or "
           "from http:// to https:// of the same host; set PELMO_CONTENT_URL to the address the "
           "site moved to";
}

} // namespace pelmo
