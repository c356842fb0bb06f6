#include "client/upload/BodyStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pelmo {

BodyStream::~BodyStream() {
    CloseFile();
}

void BodyStream::AddText(std::string_view text) {
    if (!text.empty())
        m_pieces.push_back({text, {}, text.size()});
}

void BodyStream::AddFile(std::string path, uint64_t size) {
    m_pieces.push_back({{}, std::move(path), size});
}

uint64_t BodyStream::TotalSize() const {
    uint64_t total = 0;
    for (const auto& piece : m_pieces)
        total += piece.size;
    return total;
}

void BodyStream::CloseFile() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

std::optional<size_t> BodyStream::ReadFromFile(const Piece& piece, char* buffer, size_t capacity) {
    if (m_fd < 0) {
        m_fd = open(piece.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0)
            return std::nullopt;
    }
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>({piece.size - m_offset, capacity, kBlockSize}));
    for (;;) {
        ssize_t got = read(m_fd, buffer, wanted);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        // Shorter than counted: the declared length can no longer be met.
        return std::nullopt;
    }
}

std::optional<size_t> BodyStream::Read(char* buffer, size_t capacity) {
    size_t filled = 0;
    while (filled < capacity && m_current < m_pieces.size()) {
        const Piece& piece = m_pieces[m_current];
        size_t got = 0;
        if (piece.path.empty()) {
            got = static_cast<size_t>(std::min<uint64_t>(piece.size - m_offset, capacity - filled));
            std::memcpy(buffer + filled, piece.text.data() + m_offset, got);
        } else if (piece.size > m_offset) {
            auto read = ReadFromFile(piece, buffer + filled, capacity - filled);
            if (!read) {
                CloseFile();
                return std::nullopt;
            }
            got = *read;
        }
        filled += got;
        m_offset += got;
        if (m_offset == piece.size) {
            CloseFile();
            ++m_current;
            m_offset = 0;
        }
    }
    return filled;
}

} // namespace pelmo
