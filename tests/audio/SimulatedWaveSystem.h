#pragma once

#include "client/audio/WaveDevice.h"
#include "client/audio/WaveEventPoster.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelmo {

class SimulatedWaveSystem;

// A wave device whose buffers come back only when the test says so.
class SimulatedWaveDevice final : public IWaveDevice {
public:
    SimulatedWaveDevice(SimulatedWaveSystem& system, WaveDirection direction, PcmFormat format,
                        WaveEventPoster events);
    ~SimulatedWaveDevice() override;

    WaveResult PrepareHeader(WaveHeader& header) override;
    WaveResult UnprepareHeader(WaveHeader& header) override;
    WaveResult AddBuffer(WaveHeader& header) override;
    WaveResult Start() override;
    WaveResult Reset() override;
    WaveResult Pause() override;
    WaveResult Close() override;

    // Hands the oldest queued buffer back: capture buffers are filled with
    // `bytes` (cut to the buffer's length). False when none is queued.
    bool CompleteNext(const std::vector<uint8_t>& bytes = {});
    // Capture: records `bytes` into the oldest queued buffer, which stays
    // queued (a reset hands it back with them). False when none is queued.
    bool FillNext(const std::vector<uint8_t>& bytes);
    // Keeps the oldest queued buffer back until the device closes, as a
    // device that loses a buffer would.
    bool WithholdNext();

    size_t QueuedCount() const { return m_queue.size() + m_withheld.size(); }
    bool IsStarted() const { return m_started; }
    bool IsClosed() const { return m_closed; }
    const PcmFormat& Format() const { return m_format; }

private:
    WaveResult Check(const char* operation);
    void GiveBack(WaveHeader& header);
    void ReturnQueued();

    SimulatedWaveSystem& m_system;
    WaveDirection m_direction;
    PcmFormat m_format;
    WaveEventPoster m_events;
    std::deque<WaveHeader*> m_queue;
    std::deque<WaveHeader*> m_withheld;
    bool m_started = false;
    bool m_closed = false;
};

// Devices for unit tests behind the engine's device interface.
class SimulatedWaveSystem final : public IWaveSystem {
public:
    uint32_t CaptureDeviceCount() override { return captureDevices; }
    uint32_t PlaybackDeviceCount() override { return playbackDevices; }
    std::optional<std::string> CaptureDeviceName(uint32_t index) override;
    WaveOpenResult OpenCapture(uint32_t index, const PcmFormat& format,
                               WaveEventPoster events) override;
    WaveOpenResult OpenPlayback(uint32_t index, const PcmFormat& format,
                                WaveEventPoster events) override;
    std::string ErrorText(WaveDirection direction, WaveResult code) override;

    // Makes the named operation ("OpenCapture", "OpenPlayback", "Prepare",
    // "Unprepare", "AddBuffer", "Start", "Reset", "Pause", "Close") fail with
    // `code`, from its `afterCalls`+1-th call on.
    void Fail(const std::string& operation, WaveResult code, int afterCalls = 0);
    void ClearFailures() { m_failures.clear(); }

    // The device opened last, while it is open.
    SimulatedWaveDevice* Device() const { return m_current; }
    // Every call in order, e.g. "OpenCapture", "AddBuffer", "Reset", "Close".
    const std::vector<std::string>& Calls() const { return m_calls; }
    int CountOf(const std::string& operation) const;

    // Playback: the bytes of every buffer written, in order, and each
    // buffer's length, over all devices.
    std::vector<uint8_t> played;
    std::vector<uint32_t> writtenLengths;

    uint32_t captureDevices = 2;
    uint32_t playbackDevices = 2;
    std::string deviceName = "Simulated microphone";
    bool nameQueryFails = false;

private:
    friend class SimulatedWaveDevice;
    struct Failure {
        WaveResult code;
        int afterCalls;
    };

    WaveResult Record(const std::string& operation);
    WaveOpenResult Open(const char* operation, WaveDirection direction, const PcmFormat& format,
                        WaveEventPoster events);

    std::map<std::string, Failure> m_failures;
    std::map<std::string, int> m_counts;
    std::vector<std::string> m_calls;
    SimulatedWaveDevice* m_current = nullptr;
};

} // namespace pelmo
