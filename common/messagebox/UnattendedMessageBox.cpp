/*
 * Turns each message into a single line for a stream and an optional log sink. Show formats the
 * line first, then writes it and passes it on under one lock, so messages from several threads do
 * not mix.
 */
#include "common/messagebox/UnattendedMessageBox.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace pelmo {

UnattendedMessageBox::UnattendedMessageBox(std::ostream* out) : m_out(out ? out : &std::cerr) {}

void UnattendedMessageBox::SetLogSink(LogSink sink) {
    std::lock_guard lock(m_mutex);
    m_logSink = std::move(sink);
}

std::string UnattendedMessageBox::FormatLine(const std::string& text, const std::string& caption) {
    std::string line = "message: ";
    if (!caption.empty())
        line += caption + ": ";
    for (char c : text)
        line += (c == '\r' || c == '\n') ? ' ' : c;
    return line;
}

void UnattendedMessageBox::Show(const std::string& text, const std::string& caption) {
    std::string line = FormatLine(text, caption);
    std::lock_guard lock(m_mutex);
    *m_out << line << '\n' << std::flush;
    // The sink runs while m_mutex is held, so it must not call Show or SetLogSink on this same
    // object.
    if (m_logSink)
        m_logSink(line);
}

bool IsUnattendedRun() {
    const char* value = std::getenv("PELMO_UNATTENDED");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace pelmo
