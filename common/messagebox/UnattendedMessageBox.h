#pragma once

#include "common/messagebox/MessageBox.h"

#include <functional>
#include <mutex>
#include <ostream>

namespace pelmo {

// Writes each message as one line to a stream (standard error by default)
// and answers OK at once, so a machine nobody watches never blocks.
class UnattendedMessageBox final : public IMessageBox {
public:
    using LogSink = std::function<void(const std::string& line)>;

    explicit UnattendedMessageBox(std::ostream* out = nullptr);

    // Also hands each line to the run log, once one is open.
    void SetLogSink(LogSink sink);

    void Show(const std::string& text, const std::string& caption) override;

    // "message: [caption: ]text", line breaks folded into spaces.
    static std::string FormatLine(const std::string& text, const std::string& caption);

private:
    std::mutex m_mutex;
    std::ostream* m_out;
    LogSink m_logSink;
};

// True when PELMO_UNATTENDED=1.
bool IsUnattendedRun();

} // namespace pelmo
