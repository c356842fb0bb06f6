/*
 * Maps device numbers to ALSA PCM names and hands the opening to the capture and playback devices.
 * Each direction has its own cached list, filled by Listed: the counts and the capture name read
 * it afresh, while opening reads it only if that direction was not listed before. A number
 * therefore means a place in the list read last for its direction.
 */
#include "platform/alsa/AlsaWaveSystem.h"

#include "platform/alsa/AlsaCaptureDevice.h"
#include "platform/alsa/AlsaPlaybackDevice.h"
#include "client/audio/WaveEventPoster.h"

namespace pelmo {

namespace {

constexpr size_t kProductNameChars = 31;

} // namespace

AlsaWaveSystem::AlsaWaveSystem() {
    SilenceAlsaErrors();
}

std::vector<AlsaPcmInfo>& AlsaWaveSystem::Listed(WaveDirection direction, bool refresh) {
    const bool capture = direction == WaveDirection::Capture;
    std::vector<AlsaPcmInfo>& list = capture ? m_capture : m_playback;
    bool& listed = capture ? m_captureListed : m_playbackListed;
    // The flag, not the list's size, tells whether it was read, so a machine without devices is
    // not probed again at each opening.
    if (refresh || !listed) {
        list = ListAlsaPcms(direction);
        listed = true;
    }
    return list;
}

std::string AlsaWaveSystem::PcmNameFor(WaveDirection direction, uint32_t index) {
    if (index == kDefaultWaveDevice)
        return "default";
    const std::vector<AlsaPcmInfo>& list = Listed(direction, false);
    // A number past the end gives an empty name, which the playback device's opening answers with
    // -ENODEV instead of falling back to another PCM.
    return index < list.size() ? list[index].name : std::string();
}

uint32_t AlsaWaveSystem::CaptureDeviceCount() {
    return static_cast<uint32_t>(Listed(WaveDirection::Capture, true).size());
}

uint32_t AlsaWaveSystem::PlaybackDeviceCount() {
    return static_cast<uint32_t>(Listed(WaveDirection::Playback, true).size());
}

std::optional<std::string> AlsaWaveSystem::CaptureDeviceName(uint32_t index) {
    const std::vector<AlsaPcmInfo>& pcms = Listed(WaveDirection::Capture, true);
    std::string name;
    // The plain name stands in when the list has no such PCM or is empty.
    if (index == kDefaultWaveDevice) {
        name = "default";
        for (const AlsaPcmInfo& pcm : pcms)
            if (pcm.name == "default")
                name = pcm.description;
    } else if (index < pcms.size()) {
        name = pcms[index].description;
    } else {
        return std::nullopt;
    }
    // A 40-byte description comes back as its first 31 bytes; a shorter one is unchanged.
    return name.substr(0, kProductNameChars);
}

WaveOpenResult AlsaWaveSystem::OpenCapture(uint32_t index, const PcmFormat& format,
                                           WaveEventPoster events) {
    return AlsaCaptureDevice::Open(PcmNameFor(WaveDirection::Capture, index), format,
                                   std::move(events));
}

WaveOpenResult AlsaWaveSystem::OpenPlayback(uint32_t index, const PcmFormat& format,
                                            WaveEventPoster events) {
    return AlsaPlaybackDevice::Open(PcmNameFor(WaveDirection::Playback, index), format,
                                    std::move(events));
}

std::string AlsaWaveSystem::ErrorText(WaveDirection, WaveResult code) {
    return AlsaErrorText(code);
}

} // namespace pelmo
