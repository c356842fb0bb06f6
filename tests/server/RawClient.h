#pragma once

#include <map>
#include <optional>
#include <string>

namespace pelmo {

// A blocking TCP client on 127.0.0.1 for checking a server's exact bytes.
class RawClient {
public:
    explicit RawClient(int port, int receiveBuffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool IsConnected() const { return m_fd >= 0; }
    bool Send(const std::string& bytes);
    // Tells the server that nothing more comes (a half close).
    void ShutdownWrite();
    // Everything until the server closes or timeoutMs passes without a byte.
    std::string ReadUntilClose(int timeoutMs = 10000);
    // Exactly count bytes, or fewer when the server closes or timeoutMs
    // passes without a byte.
    std::string ReadExactly(size_t count, int timeoutMs = 10000);
    // Reads and drops up to count bytes without keeping them; the count read.
    size_t Discard(size_t count, int timeoutMs = 10000);
    // True when the server closed the connection within timeoutMs.
    bool ClosedWithin(int timeoutMs);
    // One response: header up to the blank line, then Content-Length bytes.
    std::optional<std::string> ReadResponse(int timeoutMs = 10000);

private:
    bool ReadMore(int timeoutMs);
    int m_fd = -1;
    std::string m_pending;
    bool m_closed = false;
};

struct ParsedResponse {
    std::string statusLine;
    std::map<std::string, std::string> headers;
    std::string headerOrder; // names in order, comma-separated
    std::string body;
};
std::optional<ParsedResponse> ParseResponse(const std::string& bytes);

} // namespace pelmo
