/*
 * Runs a Python server as a child process, with its response bytes and mode chosen by the test,
 * and reads back what it recorded.
 */
#include "tests/httpsocket/CraftedServer.h"

namespace pelmo {

namespace {

const char* ModeName(CraftedServer::Mode mode) {
    switch (mode) {
    case CraftedServer::Mode::Silent:
        return "silent";
    case CraftedServer::Mode::Reset:
        return "reset";
    case CraftedServer::Mode::Respond:
        break;
    }
    return "respond";
}

} // namespace

CraftedServer::CraftedServer(const std::string& response, Mode mode) {
    // Written before the child starts, because its path is on the command line.
    WriteWholeFile(m_dir.Path() / "response", response);
    m_process.emplace(
        std::vector<std::string>{
            "python3", PELMO_TEST_SOURCE_DIR "/tests/httpsocket/crafted_server.py", "--mode",
            ModeName(mode), "--response", m_dir / "response", "--record", m_dir / "record"},
        ChildProcess::Options{.captureOutput = true});
    int port = m_process->ReadAnnouncedPort(std::chrono::seconds(10));
    // Without an announced port, m_port keeps its initial value.
    if (port > 0)
        m_port = port;
}

std::string CraftedServer::Recorded() const {
    return ReadWholeFile(m_dir.Path() / "record");
}

} // namespace pelmo
