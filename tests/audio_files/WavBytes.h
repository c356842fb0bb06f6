/*
 * Builds WAV content as strings, from little-endian integers through chunks to a whole RIFF file,
 * for tests that write input files.
 */
#pragma once

#include <cstdint>
#include <string>

namespace pelmo {

// Little helpers to spell WAV files byte by byte in tests.
inline std::string Le16(uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Le32(uint32_t value) {
    return Le16(value & 0xFFFF) + Le16(value >> 16);
}

inline std::string ChunkBytes(const std::string& id, const std::string& body) {
    // The size field leaves out the pad byte: a body of "odd" is declared as 3 bytes but takes up
    // 4.
    std::string chunk = id + Le32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() % 2)
        chunk += '\0';
    return chunk;
}

inline std::string FormatBody(uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

inline std::string RiffBytes(const std::string& chunks) {
    return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

} // namespace pelmo
