/*
 * Runs a Python upload host as a child process and turns the files it records into requests that
 * tests can inspect. The constructor blocks until the child has published its port; after that the
 * two sides meet in the temporary folder. There request n first shows up as a .raw file and, once
 * answered, gets a .times file. Received looks at the former and WaitForRequest waits for the
 * latter, so a request can be counted before it can be fetched.
 */
#include "tests/upload/UploadReceiver.h"

#include "tests/support/WaitUntil.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <strings.h>

namespace pelmo {

namespace {

const std::string kReceiverScript = PELMO_TEST_SOURCE_DIR "/tests/upload/receiver.py";

} // namespace

bool UploadReceiver::Request::HasHeader(const std::string& line) const {
    for (const auto& header : headerLines)
        if (header == line)
            return true;
    return false;
}

std::optional<std::string> UploadReceiver::Request::Header(const std::string& name) const {
    for (const auto& header : headerLines) {
        // The size test keeps the index inside the string. The colon test rejects longer names:
        // "Host" against "Hostess: x" meets 'e' at index 4.
        if (header.size() <= name.size() || header[name.size()] != ':')
            continue;
        if (strncasecmp(header.c_str(), name.c_str(), name.size()) != 0)
            continue;
        auto value = header.substr(name.size() + 1);
        return value.starts_with(' ') ? value.substr(1) : value;
    }
    return std::nullopt;
}

UploadReceiver::UploadReceiver(Options options) {
    const std::string portFile = m_dir / "port";
    std::vector<std::string> args = {PELMO_TEST_PYTHON, kReceiverScript,
                                     "--dir",           m_dir.Path().string(),
                                     "--port-file",     portFile,
                                     "--reply-delay",   std::to_string(options.replyDelaySeconds),
                                     "--status",        std::to_string(options.status),
                                     "--hang-up-first", std::to_string(options.hangUpFirst)};
    if (options.hangUp)
        args.emplace_back("--hang-up");
    m_process.emplace(args);
    if (!m_process->Started())
        throw std::runtime_error("cannot start receiver.py");
    // The exit check ends the wait early if the script dies, instead of using up the 20 seconds.
    WaitUntil(std::chrono::seconds(20),
              [&] { return std::filesystem::exists(portFile) || m_process->HasExited(); });
    if (!std::filesystem::exists(portFile))
        throw std::runtime_error("receiver.py did not start");
    m_port = std::stoi(ReadWholeFile(portFile));
}

std::string UploadReceiver::RequestFile(int n) const {
    return m_dir / ("request-" + std::to_string(n) + ".raw");
}

int UploadReceiver::Received() const {
    int count = 0;
    // Counts up from 1 and stops at the first missing number.
    while (std::filesystem::exists(m_dir / ("request-" + std::to_string(count + 1) + ".raw")))
        ++count;
    return count;
}

std::optional<UploadReceiver::Request>
UploadReceiver::WaitForRequest(int n, std::chrono::milliseconds timeout) const {
    const std::string base = m_dir / ("request-" + std::to_string(n));
    // The .times file is the signal that the .raw file is complete, so neither is read before it
    // exists.
    if (!WaitUntil(timeout, [&] { return std::filesystem::exists(base + ".times"); }))
        return std::nullopt;
    Request request;
    request.raw = ReadWholeFile(base + ".raw");
    std::istringstream(ReadWholeFile(base + ".times")) >> request.firstByte >> request.complete >>
        request.responded;
    auto headEnd = request.raw.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return std::nullopt;
    request.body = request.raw.substr(headEnd + 4);
    std::string head = request.raw.substr(0, headEnd);
    size_t start = 0;
    for (;;) {
        auto end = head.find("\r\n", start);
        // On the last line end is npos, and the oversized length makes substr take the rest.
        // "A\r\nB: 1" gives "A", then "B: 1" from start 3.
        std::string line = head.substr(start, end - start);
        if (start == 0)
            request.requestLine = line;
        else
            request.headerLines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return request;
}

double MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace pelmo
