/*
 * Runs python3's http.server on a folder and turns its standard error into a request log. The
 * constructor starts the process and learns the port from its banner, which BaseUrl then uses.
 * Publish adds files below the served root, also while the site runs.
 */
#include "tests/support/ContentSite.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

#include <regex>

namespace pelmo {

// The log lies beside the root, not in it: "/tmp/site" gets "/tmp/site.requests.log", so it is not
// served.
ContentSite::ContentSite(std::filesystem::path root)
    : m_root(std::move(root)), m_logPath(m_root.string() + ".requests.log") {
    std::filesystem::create_directories(m_root);
    // The banner goes to standard output, the request log to standard error.
    // The output stays open while the site runs, so its writes never fail.
    m_process.emplace(std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind",
                                               "127.0.0.1", "--directory", m_root.string()},
                      ChildProcess::Options{.captureOutput = true, .errorFile = m_logPath});
    // Port 0 lets the system choose, so the banner is the only source of the number. Without one
    // in time m_port stays 0.
    m_port = m_process->ReadAnnouncedPort(std::chrono::seconds(20), std::regex(R"(port (\d+) )"));
}

ContentSite::~ContentSite() {
    m_process->Stop();
    std::error_code ignored;
    std::filesystem::remove(m_logPath, ignored);
}

std::string ContentSite::BaseUrl() const {
    return LoopbackUrl(m_port);
}

void ContentSite::Publish(const std::string& name, const std::string& bytes) const {
    std::filesystem::path path = m_root / name;
    std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path, bytes);
}

std::string ContentSite::RequestLog() const {
    std::string log = ReadWholeFile(m_logPath);
    std::string lines;
    // Takes the quoted part that starts with a method in capitals: "GET /a HTTP/1.1" is kept,
    // while the client address, time and status around it are dropped.
    std::regex request(R"delim("([A-Z]+ [^"]*)")delim");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), request);
         it != std::sregex_iterator(); ++it)
        lines += (*it)[1].str() + "\n";
    return lines;
}

} // namespace pelmo
