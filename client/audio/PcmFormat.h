#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelmo {

// The engine's 18-byte PCM format record, as a WAV "fmt " chunk stores it.
struct PcmFormat {
    uint16_t formatTag = 1; // 1: PCM
    uint16_t channels = 1;
    uint32_t samplesPerSec = 22050;
    uint32_t avgBytesPerSec = 44100;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;

    bool operator==(const PcmFormat&) const = default;
};

inline constexpr size_t kPcmFormatBytes = 18;

// What the engine records in: 16-bit PCM at 22050 Hz with `channels` channels.
PcmFormat CapturePcmFormat(uint16_t channels);

// Little-endian, field by field, as in the file.
std::array<uint8_t, kPcmFormatBytes> SerializePcmFormat(const PcmFormat& format);

// Reads up to the first 18 bytes; fields beyond `size` stay zero, as when a
// 16-byte format chunk is read into a zeroed record.
PcmFormat ParsePcmFormat(const uint8_t* bytes, size_t size);

} // namespace pelmo
