#include "common/net/GrowingFile.h"

#include <algorithm>

namespace pelmo {

void GrowingFile::Begin(std::shared_ptr<const FileDescriptor> reader, uint64_t length,
                        uint64_t written) {
    {
        std::lock_guard lock(m_mutex);
        m_reader = std::move(reader);
        m_length = length;
        m_written = std::min(written, length);
        m_began = true;
    }
    // Outside the lock: a reader woken does not wait for it.
    m_changed.notify_all();
    if (m_writerHook)
        m_writerHook();
}

void GrowingFile::Grow(uint64_t written) {
    {
        std::lock_guard lock(m_mutex);
        m_written = std::min(written, m_length);
    }
    m_changed.notify_all();
    if (m_writerHook)
        m_writerHook();
}

void GrowingFile::End(bool whole) {
    std::shared_ptr<const FileDescriptor> reader;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_whole = whole && m_written == m_length;
        // Readers that began hold their own copy; later ones open the stored file.
        reader = std::move(m_reader);
    }
    m_changed.notify_all();
}

std::optional<GrowingFile::Body> GrowingFile::WaitForBegin(const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [this] { return m_began || m_ended; });
    if (!m_began || m_ended)
        return std::nullopt;
    return Body{m_reader, m_length};
}

size_t GrowingFile::WaitForBytes(uint64_t offset, size_t count, const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_written > offset || m_ended; });
    if (m_written <= offset || (m_ended && !m_whole) || stop.stop_requested())
        return 0;
    return static_cast<size_t>(std::min<uint64_t>(count, m_written - offset));
}

std::optional<GrowingFile::Body> GrowingFile::Began() const {
    std::lock_guard lock(m_mutex);
    if (!m_began || m_ended)
        return std::nullopt;
    return Body{m_reader, m_length};
}

size_t GrowingFile::BytesReady(uint64_t offset, size_t count) const {
    std::lock_guard lock(m_mutex);
    if (m_written <= offset || (m_ended && !m_whole))
        return 0;
    return static_cast<size_t>(std::min<uint64_t>(count, m_written - offset));
}

} // namespace pelmo
