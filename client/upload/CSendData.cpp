#include "client/upload/CSendData.h"

#include "client/upload/BodyStream.h"
#include "common/folders/Folders.h"
#include "common/net/Curl.h"
#include "common/settings/Settings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// As the Windows client did by default: a minute to
// connect, and a minute without progress ends a stalled exchange.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallTimeoutSeconds = 60;

std::string FileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size of a regular file that can be opened for reading; nothing
// otherwise. Non-blocking, so that a FIFO in its place cannot stall.
std::optional<uint64_t> OpenedFileSize(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular)
        return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

std::string DelimiterLine(const std::string& boundary) {
    return "--" + boundary + std::string(kCrLf);
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* stream) {
    auto read = static_cast<BodyStream*>(stream)->Read(buffer, size * count);
    return read ? *read : CURL_READFUNC_ABORT;
}

size_t DiscardResponse(char*, size_t size, size_t count, void*) {
    return size * count;
}

// "http://host:port/path", with the host checked by libcurl's URL parser.
std::optional<std::string> RequestUrl(const std::string& host, uint16_t port,
                                      const std::string& path) {
    CurlUrl url(curl_url());
    if (!url)
        return std::nullopt;
    const std::string hostPart = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string portPart = std::to_string(port);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, hostPart.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, portPart.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result = text;
    curl_free(text);
    return result;
}

CurlHeaders RequestHeaders(const std::string& boundary) {
    // The designed Content-Type text ends in CRLF; libcurl ends each line itself.
    const std::string lines[] = {
        "Accept: */*",
        "Connection:Keep-Alive",
        "Content-Type: multipart/form-data; boundary=" + boundary,
        // libcurl would otherwise ask larger bodies to wait for "100 Continue".
        "Expect:",
    };
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return CurlHeaders(list);
}

} // namespace

CSendData::CSendData()
    : m_boundary("---------------------------114782935826962"), m_agent(ProgramName()) {}

bool CSendData::CanCarry(std::string_view value) const {
    return value.find_first_of("\r\n") == std::string_view::npos &&
           value.find(m_boundary) == std::string_view::npos;
}

CSendData::~CSendData() = default;

void CSendData::SetTarget(std::string_view uploadHost, std::string_view requestPath) {
    auto target = ParseHostAndPort(uploadHost);
    m_host = target ? target->host : std::string();
    m_port = target ? static_cast<uint16_t>(target->port) : 80;
    m_requestPath = requestPath;
}

void CSendData::Reset() {
    m_fileParts.clear();
    m_contentLength = 0;
    m_textParts.clear();
}

void CSendData::AddTextField(std::string_view name, std::string_view value) {
    std::string part = DelimiterLine(m_boundary);
    part.append("Content-Disposition: form-data; name=\"").append(name).append("\"");
    part.append(kCrLf).append(kCrLf).append(value).append(kCrLf);
    m_textParts += part;
    m_contentLength += part.size();
}

void CSendData::AddFile(std::string_view fieldName, const std::string& path) {
    auto size = OpenedFileSize(path);
    if (!size || m_fileParts.contains(path))
        return;
    std::string header = DelimiterLine(m_boundary);
    header.append("Content-Disposition: form-data; name=\"").append(fieldName);
    header.append("\"; filename=\"").append(FileNameOf(path)).append("\"").append(kCrLf);
    header.append("Content-Type: application/octet-stream").append(kCrLf).append(kCrLf);
    m_contentLength += header.size() + kCrLf.size() + *size;
    m_fileParts.emplace(path, FilePart{std::move(header), *size});
}

std::string CSendData::BuildTrailer() {
    std::string trailer(kCrLf);
    trailer += DelimiterLine(m_boundary);
    trailer.append("Content-Disposition: form-data; name=\"Submit\"").append(kCrLf).append(kCrLf);
    trailer.append("hello").append(kCrLf);
    trailer.append("--").append(m_boundary).append("--").append(kCrLf);
    m_contentLength += trailer.size();
    return trailer;
}

bool CSendData::Send() {
    m_status = 0;
    m_failure.clear();
    m_unreachable = false;
    const std::string trailer = BuildTrailer();
    BodyStream body;
    body.AddText(m_textParts);
    for (const auto& [path, part] : m_fileParts) {
        body.AddText(part.header);
        body.AddFile(path, part.size);
        body.AddText(kCrLf);
    }
    body.AddText(trailer);
    // A second Send without Reset counts the trailer twice: never declare a
    // length that the body cannot meet.
    if (body.TotalSize() != m_contentLength)
        return Fail("the body does not match its counted length");
    if (m_host.empty()) {
        m_unreachable = true;
        return Fail("no usable upload host");
    }

    InitialiseCurl();
    auto url = RequestUrl(m_host, m_port, m_requestPath);
    CurlHandle curl(curl_easy_init());
    CurlHeaders headers = RequestHeaders(m_boundary);
    if (!url || !curl || !headers)
        return Fail("the request cannot be built");

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url->c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, m_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_contentLength));
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(BodyStream::kBlockSize));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(handle, CURLOPT_READDATA, &body);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardResponse);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallTimeoutSeconds);
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &m_status);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return Fail("the recording file ended before its counted size");
    if (result != CURLE_OK) {
        curl_off_t connectedAfter = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectedAfter);
        m_unreachable = connectedAfter == 0;
        return Fail(curl_easy_strerror(result));
    }
    // Many upload handlers store the file and then redirect or fail on a
    // later step: a whole answer of any status means the host has the post.
    return true;
}

bool CSendData::Fail(std::string reason) {
    m_failure = std::move(reason);
    return false;
}

} // namespace pelmo
