#pragma once

#include "common/messagebox/MessageBox.h"

#include <mutex>
#include <string>
#include <vector>

namespace pelmo {

// Records every message instead of showing it; safe from any thread.
class RecordingMessageBox final : public IMessageBox {
public:
    struct Message {
        std::string text;
        std::string caption;
    };

    void Show(const std::string& text, const std::string& caption) override;

    std::vector<Message> Messages() const;
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

} // namespace pelmo
