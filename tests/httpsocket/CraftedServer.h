#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <optional>
#include <string>

namespace pelmo {

// The Python peer crafted_server.py: answers every connection with the
// given bytes and records what the client sent.
class CraftedServer {
public:
    enum class Mode { Respond, Silent, Reset };

    explicit CraftedServer(const std::string& response, Mode mode = Mode::Respond);

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // Every request received so far, in order.
    std::string Recorded() const;

private:
    TempDir m_dir;
    std::optional<ChildProcess> m_process;
    int m_port = -1;
};

} // namespace pelmo
