#include "CraftedServer.h"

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
    WriteWholeFile(m_dir.Path() / "response", response);
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "python3", PELMO_TEST_SOURCE_DIR "/tests/httpsocket/crafted_server.py", "--mode",
            ModeName(mode), "--response", m_dir / "response", "--record", m_dir / "record"},
        true);
    std::string line = m_process->ReadLine(10000);
    if (!line.empty())
        m_port = std::stoi(line);
}

std::string CraftedServer::Recorded() const {
    return ReadWholeFile(m_dir.Path() / "record");
}

} // namespace pelmo
