#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// A request body made of text pieces and file ranges, read out in order into
// the caller's buffer. Files are opened one at a time when their turn comes
// and read straight into that buffer, so no file is ever held in memory.
class BodyStream {
public:
    static constexpr size_t kBlockSize = 65536;

    BodyStream() = default;
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    // The text must outlive the stream.
    void AddText(std::string_view text);
    // Exactly size bytes from the start of the file.
    void AddFile(std::string path, uint64_t size);

    uint64_t TotalSize() const;

    // Fills up to capacity bytes; 0 once everything was read. Nothing when a
    // file cannot be opened or ends before its counted size.
    std::optional<size_t> Read(char* buffer, size_t capacity);

private:
    struct Piece {
        std::string_view text;
        std::string path; // empty for a text piece
        uint64_t size = 0;
    };

    std::optional<size_t> ReadFromFile(const Piece& piece, char* buffer, size_t capacity);
    void CloseFile();

    std::vector<Piece> m_pieces;
    size_t m_current = 0;
    uint64_t m_offset = 0; // within the current piece
    int m_fd = -1;
};

} // namespace pelmo
