#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace pelmo {

// Builds and sends the recording upload: a multipart/form-data POST whose
// body is the text parts, then one part per file (streamed from disk), then
// a fixed trailer. The content length is counted as the parts are added.
// Not thread-safe: one upload at a time.
class CSendData {
public:
    CSendData();
    virtual ~CSendData();
    CSendData(const CSendData&) = delete;
    CSendData& operator=(const CSendData&) = delete;

    // uploadHost is the setting's "host" or "host:port" text (port 80 when
    // absent). A host that does not parse leaves none, and Send fails.
    void SetTarget(std::string_view uploadHost, std::string_view requestPath);

    // Forgets every part and the counted length.
    void Reset();

    void AddTextField(std::string_view name, std::string_view value);

    // The file's size is counted now. A file that cannot be opened is left
    // out; a path added before is not added again.
    void AddFile(std::string_view fieldName, const std::string& path);

    // The closing part; counts its length.
    std::string BuildTrailer();

    // Posts the request and reads the answer to its end. True when a whole
    // answer came back, whatever its status (ResponseStatus tells it): the
    // host has the recording then, and sending it again would deliver it
    // twice. False only when connecting, sending or reading the answer
    // failed; FailureReason says why. Counts the trailer, so it is called
    // once after Reset.
    bool Send();

    // Why the last Send failed, for the run log; empty after a success.
    const std::string& FailureReason() const { return m_failure; }
    // The last answer's HTTP status; 0 when none came.
    long ResponseStatus() const { return m_status; }
    // Whether the last Send failed for want of the upload host: none set, its
    // name unknown, or no connection to it.
    bool HostUnreachable() const { return m_unreachable; }

    // Sent as User-Agent; the running program's name unless changed.
    void SetAgent(std::string agent) { m_agent = std::move(agent); }

    const std::string& Host() const { return m_host; }
    uint16_t Port() const { return m_port; }
    const std::string& RequestPath() const { return m_requestPath; }
    const std::string& Boundary() const { return m_boundary; }
    // False for a text value that a receiver would read as more of the form:
    // one holding CR, LF or the boundary could add parts or end the body.
    bool CanCarry(std::string_view value) const;
    uint64_t ContentLength() const { return m_contentLength; }
    const std::string& TextParts() const { return m_textParts; }

private:
    bool Fail(std::string reason);

    struct FilePart {
        std::string header;
        uint64_t size = 0; // counted when added; exactly this much is sent
    };

    uint16_t m_port = 80;
    std::string m_requestPath;
    std::string m_host;
    std::string m_boundary;
    uint64_t m_contentLength = 0;
    std::string m_textParts;
    std::map<std::string, FilePart> m_fileParts;
    std::string m_agent;
    std::string m_failure;
    long m_status = 0;
    bool m_unreachable = false;
};

} // namespace pelmo
