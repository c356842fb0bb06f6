/*
 * Keeps shown messages in a list for the test to read back. Each method takes the one mutex, and
 * the readers return copies, so a caller can go through them while other threads go on calling
 * Show.
 */
#include "tests/support/RecordingMessageBox.h"

namespace pelmo {

void RecordingMessageBox::Show(const std::string& text, const std::string& caption) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back({text, caption});
}

std::vector<RecordingMessageBox::Message> RecordingMessageBox::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> RecordingMessageBox::Texts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& message : m_messages)
        texts.push_back(message.text);
    return texts;
}

void RecordingMessageBox::Clear() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

} // namespace pelmo
