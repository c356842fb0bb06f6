/*
 * Simulates wave capture and playback devices whose buffers complete only when a test or a reset
 * or close says so. Each device operation first passes through the system's Record, which logs it
 * and may inject a failure. Accepted buffers wait in a queue, leave it in order, and are marked
 * done and posted as events. The system also keeps a plain pointer to the device opened last,
 * which that device clears when destroyed.
 */
#include "tests/audio/SimulatedWaveSystem.h"

#include "client/audio/WaveHeaderRules.h"

#include <algorithm>
#include <cstring>

namespace pelmo {

SimulatedWaveDevice::SimulatedWaveDevice(SimulatedWaveSystem& system, WaveDirection direction,
                                         PcmFormat format, WaveEventPoster events)
    : m_system(system), m_direction(direction), m_format(format), m_events(std::move(events)) {}

SimulatedWaveDevice::~SimulatedWaveDevice() {
    // A newer device may have taken over the pointer by now, so it is cleared only if it still
    // refers to this one.
    if (m_system.m_current == this)
        m_system.m_current = nullptr;
}

WaveResult SimulatedWaveDevice::Check(const char* operation) {
    return m_system.Record(operation);
}

WaveResult SimulatedWaveDevice::PrepareHeader(WaveHeader& header) {
    if (WaveResult r = Check("Prepare"))
        return r;
    return WaveHeaderRules::Prepare(header);
}

WaveResult SimulatedWaveDevice::UnprepareHeader(WaveHeader& header) {
    if (WaveResult r = Check("Unprepare"))
        return r;
    return WaveHeaderRules::Unprepare(header);
}

WaveResult SimulatedWaveDevice::AddBuffer(WaveHeader& header) {
    if (WaveResult r = Check("AddBuffer"))
        return r;
    // The header rules can refuse the buffer, and then it is neither queued nor counted as played.
    if (WaveResult r = WaveHeaderRules::Queue(header))
        return r;
    if (m_direction == WaveDirection::Capture) {
        header.bytesRecorded = 0;
    } else {
        // Playback data is copied when the buffer is submitted, not when it completes, so played
        // holds the submission order even if buffers are withheld.
        m_system.played.insert(m_system.played.end(), header.data,
                               header.data + header.bufferLength);
        m_system.writtenLengths.push_back(header.bufferLength);
    }
    m_queue.push_back(&header);
    return kWaveOk;
}

WaveResult SimulatedWaveDevice::Start() {
    if (WaveResult r = Check("Start"))
        return r;
    m_started = true;
    return kWaveOk;
}

void SimulatedWaveDevice::GiveBack(WaveHeader& header) {
    // Marked done before the event is posted, so whoever handles the event already sees the
    // finished state.
    WaveHeaderRules::MarkDone(header);
    m_events.PostBufferDone(header);
}

void SimulatedWaveDevice::ReturnQueued() {
    for (WaveHeader* header : m_queue)
        GiveBack(*header);
    m_queue.clear();
}

WaveResult SimulatedWaveDevice::Reset() {
    if (WaveResult r = Check("Reset"))
        return r;
    // Returns only what is still queued; withheld buffers stay back until Close. An injected
    // failure exits above, leaving the queue and the started flag untouched.
    ReturnQueued();
    m_started = false;
    return kWaveOk;
}

WaveResult SimulatedWaveDevice::Pause() {
    if (WaveResult r = Check("Pause"))
        return r;
    m_started = false;
    return kWaveOk;
}

WaveResult SimulatedWaveDevice::Close() {
    // Unlike the other operations, an injected failure does not stop this one: buffers are still
    // returned and the closed event is still posted, with the error code reported at the end. The
    // closed event comes last, after the buffers.
    WaveResult r = Check("Close");
    // Withheld buffers were queued first.
    for (WaveHeader* header : m_withheld)
        GiveBack(*header);
    m_withheld.clear();
    ReturnQueued();
    m_closed = true;
    m_events.PostDeviceClosed();
    return r;
}

bool SimulatedWaveDevice::CompleteNext(const std::vector<uint8_t>& bytes) {
    if (m_queue.empty())
        return false;
    WaveHeader* header = m_queue.front();
    m_queue.pop_front();
    if (m_direction == WaveDirection::Capture) {
        // Input beyond the buffer is dropped: 6 bytes into a 4-byte buffer record 4. Copying
        // starts at the front, so this replaces whatever FillNext had put there, and empty input
        // records 0.
        const size_t n = std::min<size_t>(bytes.size(), header->bufferLength);
        if (n)
            std::memcpy(header->data, bytes.data(), n);
        header->bytesRecorded = static_cast<uint32_t>(n);
    }
    GiveBack(*header);
    return true;
}

bool SimulatedWaveDevice::FillNext(const std::vector<uint8_t>& bytes) {
    if (m_queue.empty() || m_direction != WaveDirection::Capture)
        return false;
    WaveHeader* header = m_queue.front();
    // Appends after what is already recorded and leaves the buffer queued, as for a partly filled
    // one. With length 8 and 6 bytes recorded, 5 new bytes are cut to 2.
    const size_t n = std::min<size_t>(bytes.size(), header->bufferLength - header->bytesRecorded);
    if (n)
        std::memcpy(header->data + header->bytesRecorded, bytes.data(), n);
    header->bytesRecorded += static_cast<uint32_t>(n);
    return true;
}

bool SimulatedWaveDevice::WithholdNext() {
    if (m_queue.empty())
        return false;
    // Moves the oldest buffer aside without marking it done or posting an event, so CompleteNext
    // then acts on the one behind it.
    m_withheld.push_back(m_queue.front());
    m_queue.pop_front();
    return true;
}

std::optional<std::string> SimulatedWaveSystem::CaptureDeviceName(uint32_t) {
    if (nameQueryFails)
        return std::nullopt;
    return deviceName;
}

WaveResult SimulatedWaveSystem::Record(const std::string& operation) {
    m_calls.push_back(operation);
    // The post-increment yields the number of earlier calls. With afterCalls 2, calls one and two
    // see 0 and 1 and succeed; the third sees 2 and fails, as do later ones until the entry is
    // changed.
    const int count = m_counts[operation]++;
    auto failure = m_failures.find(operation);
    if (failure == m_failures.end() || count < failure->second.afterCalls)
        return kWaveOk;
    return failure->second.code;
}

int SimulatedWaveSystem::CountOf(const std::string& operation) const {
    auto it = m_counts.find(operation);
    return it == m_counts.end() ? 0 : it->second;
}

void SimulatedWaveSystem::Fail(const std::string& operation, WaveResult code, int afterCalls) {
    // A second entry for the same operation replaces the first. The threshold compares with the
    // total count so far, not with calls made after this point.
    m_failures[operation] = {code, afterCalls};
}

WaveOpenResult SimulatedWaveSystem::Open(const char* operation, WaveDirection direction,
                                         const PcmFormat& format, WaveEventPoster events) {
    if (WaveResult r = Record(operation))
        return {r, nullptr};
    auto device =
        std::make_unique<SimulatedWaveDevice>(*this, direction, format, std::move(events));
    // The caller owns the device; this pointer only observes it. A failed open returns earlier and
    // leaves the previous pointer in place.
    m_current = device.get();
    return {kWaveOk, std::move(device)};
}

WaveOpenResult SimulatedWaveSystem::OpenCapture(uint32_t, const PcmFormat& format,
                                                WaveEventPoster events) {
    return Open("OpenCapture", WaveDirection::Capture, format, std::move(events));
}

WaveOpenResult SimulatedWaveSystem::OpenPlayback(uint32_t, const PcmFormat& format,
                                                 WaveEventPoster events) {
    return Open("OpenPlayback", WaveDirection::Playback, format, std::move(events));
}

std::string SimulatedWaveSystem::ErrorText(WaveDirection direction, WaveResult code) {
    return std::string(direction == WaveDirection::Capture ? "capture" : "playback") + " error " +
           std::to_string(code);
}

} // namespace pelmo
