#pragma once

#include "client/audio/PcmFormat.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmo {

class WaveEventPoster;

// Result of a device call: 0 for success, otherwise a code that the device
// system can turn into a text (ErrorText).
using WaveResult = uint32_t;

inline constexpr WaveResult kWaveOk = 0;
// The device number that stands for the system's default device.
inline constexpr uint32_t kDefaultWaveDevice = 0xFFFFFFFFu;

enum class WaveDirection { Capture, Playback };

// One audio buffer's bookkeeping, owned by the caller. A device reads or
// fills `data` only between AddBuffer and the buffer-done event.
struct WaveHeader {
    enum Flag : uint32_t { Done = 1, Prepared = 2, InQueue = 16 };

    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
};

// An open capture or playback device with the semantics of the classic wave
// services. Every call is made on the main thread. Events (buffer done, device
// closed) arrive later through the WaveEventPoster given at open, in order.
class IWaveDevice {
public:
    virtual ~IWaveDevice() = default;

    virtual WaveResult PrepareHeader(WaveHeader& header) = 0;
    // Fails while the buffer is still queued.
    virtual WaveResult UnprepareHeader(WaveHeader& header) = 0;

    // Capture: queue an empty buffer to be filled. Playback: queue a buffer
    // to be played; it comes back once its samples have been heard.
    virtual WaveResult AddBuffer(WaveHeader& header) = 0;

    // Capture only: recording begins into the queued buffers.
    virtual WaveResult Start() = 0;

    // Every queued buffer comes back at once (a capture buffer with the
    // bytes recorded so far); the device stays open and stopped.
    virtual WaveResult Reset() = 0;

    // Playback only: halts the sound; queued buffers stay queued.
    virtual WaveResult Pause() = 0;

    // Closes the device. Buffers still queued come back first; a
    // device-closed event follows them. No further call is made afterwards.
    virtual WaveResult Close() = 0;
};

struct WaveOpenResult {
    WaveResult code = kWaveOk;
    std::unique_ptr<IWaveDevice> device; // set when code is kWaveOk
};

// The system's capture and playback devices, numbered from 0;
// kDefaultWaveDevice names the default device.
class IWaveSystem {
public:
    virtual ~IWaveSystem() = default;

    virtual uint32_t CaptureDeviceCount() = 0;
    virtual uint32_t PlaybackDeviceCount() = 0;

    // The capture device's product name (at most 31 characters), or nothing
    // when the query fails.
    virtual std::optional<std::string> CaptureDeviceName(uint32_t index) = 0;

    virtual WaveOpenResult OpenCapture(uint32_t index, const PcmFormat& format,
                                       WaveEventPoster events) = 0;
    virtual WaveOpenResult OpenPlayback(uint32_t index, const PcmFormat& format,
                                        WaveEventPoster events) = 0;

    // A readable text for a result code of the given direction's calls.
    virtual std::string ErrorText(WaveDirection direction, WaveResult code) = 0;
};

} // namespace pelmo
