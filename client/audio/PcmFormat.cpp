#include "client/audio/PcmFormat.h"

namespace pelmo {

namespace {

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    Put16(at, static_cast<uint16_t>(value));
    Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t Get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t Get32(const uint8_t* at) {
    return Get16(at) | (static_cast<uint32_t>(Get16(at + 2)) << 16);
}

} // namespace

PcmFormat CapturePcmFormat(uint16_t channels) {
    PcmFormat format;
    format.formatTag = 1;
    format.channels = channels;
    format.samplesPerSec = 22050;
    format.bitsPerSample = 16;
    format.blockAlign = static_cast<uint16_t>(2 * channels);
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    format.extraSize = 0;
    return format;
}

std::array<uint8_t, kPcmFormatBytes> SerializePcmFormat(const PcmFormat& format) {
    std::array<uint8_t, kPcmFormatBytes> bytes{};
    Put16(&bytes[0], format.formatTag);
    Put16(&bytes[2], format.channels);
    Put32(&bytes[4], format.samplesPerSec);
    Put32(&bytes[8], format.avgBytesPerSec);
    Put16(&bytes[12], format.blockAlign);
    Put16(&bytes[14], format.bitsPerSample);
    Put16(&bytes[16], format.extraSize);
    return bytes;
}

PcmFormat ParsePcmFormat(const uint8_t* bytes, size_t size) {
    std::array<uint8_t, kPcmFormatBytes> record{};
    for (size_t i = 0; i < size && i < record.size(); ++i)
        record[i] = bytes[i];
    PcmFormat format;
    format.formatTag = Get16(&record[0]);
    format.channels = Get16(&record[2]);
    format.samplesPerSec = Get32(&record[4]);
    format.avgBytesPerSec = Get32(&record[8]);
    format.blockAlign = Get16(&record[12]);
    format.bitsPerSample = Get16(&record[14]);
    format.extraSize = Get16(&record[16]);
    return format;
}

} // namespace pelmo
