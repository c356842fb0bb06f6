/*
 * Maps wave device numbers to ALSA PCMs and opens them. Counting, naming and opening by number go
 * through the ALSA device list, which is built anew for each call, so a number is a position in
 * the list of that moment.
 */
#include "AlsaWaveSystem.h"

#include "AlsaCaptureDevice.h"
#include "AlsaDeviceList.h"
#include "AlsaPlaybackDevice.h"
#include "WaveEventPoster.h"

namespace pelmo {

namespace {

constexpr size_t kProductNameChars = 31;

} // namespace

AlsaWaveSystem::AlsaWaveSystem() {
    SilenceAlsaErrors();
}

uint32_t AlsaWaveSystem::CaptureDeviceCount() {
    return static_cast<uint32_t>(ListAlsaPcms(WaveDirection::Capture).size());
}

uint32_t AlsaWaveSystem::PlaybackDeviceCount() {
    return static_cast<uint32_t>(ListAlsaPcms(WaveDirection::Playback).size());
}

std::optional<std::string> AlsaWaveSystem::CaptureDeviceName(uint32_t index) {
    std::vector<AlsaPcmInfo> pcms = ListAlsaPcms(WaveDirection::Capture);
    std::string name;
    // The default device has a name even when the list lacks it: then plain "default" stays.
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
    // Cuts by bytes: a 40-byte description keeps its first 31.
    return name.substr(0, kProductNameChars);
}

WaveOpenResult AlsaWaveSystem::OpenCapture(uint32_t index, const PcmFormat& format,
                                           WaveEventPoster events) {
    // An unknown index gives an empty PCM name, which Open turns into ENODEV.
    return AlsaCaptureDevice::Open(AlsaPcmNameFor(WaveDirection::Capture, index), format,
                                   std::move(events));
}

WaveOpenResult AlsaWaveSystem::OpenPlayback(uint32_t index, const PcmFormat& format,
                                            WaveEventPoster events) {
    return AlsaPlaybackDevice::Open(AlsaPcmNameFor(WaveDirection::Playback, index), format,
                                    std::move(events));
}

std::string AlsaWaveSystem::ErrorText(WaveDirection, WaveResult code) {
    return AlsaErrorText(code);
}

} // namespace pelmo
