/*
 * Runs the Python fault site as a child process and answers questions about its requests by
 * rereading the log file. The constructor makes the served folder, starts the script and waits for
 * its port, up to 20 seconds.
 */
#include "tests/net/FaultSite.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

#include <sstream>

namespace pelmo {

FaultSite::FaultSite(const std::filesystem::path& workFolder)
    : m_root(workFolder / "site"), m_log(workFolder / "site-requests.log") {
    std::filesystem::create_directories(m_root);
    m_process.emplace(std::vector<std::string>{"python3",
                                               PELMO_TEST_SOURCE_DIR "/tests/net/fault_site.py",
                                               "--root", m_root.string(), "--log", m_log.string()},
                      ChildProcess::Options{.captureOutput = true});
    m_port = m_process->ReadAnnouncedPort(std::chrono::seconds(20));
    m_running = m_port > 0;
    // Without a port the child is of no use, so it is stopped here and IsRunning stays false.
    if (!m_running)
        Stop();
}

void FaultSite::Stop() {
    m_process->Stop();
    m_running = false;
}

std::string FaultSite::Url() const {
    return LoopbackUrl(m_port);
}

std::string FaultSite::RequestLog() const {
    return ReadWholeFile(m_log);
}

std::vector<std::string> FaultSite::RequestLines() const {
    std::vector<std::string> lines;
    std::istringstream log(RequestLog());
    for (std::string line; std::getline(log, line);) {
        // Headers are logged with a leading space, which tells them from request lines.
        if (!line.empty() && line[0] != ' ')
            lines.push_back(line);
    }
    return lines;
}

int FaultSite::CountRequests(const std::string& target) const {
    int count = 0;
    for (const auto& line : RequestLines()) {
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        // In GET /files/x HTTP/1.1 the spaces are at 3 and 12, so 8 characters from 4 give
        // /files/x.
        if (line.substr(first + 1, second - first - 1) == target)
            ++count;
    }
    return count;
}

} // namespace pelmo
