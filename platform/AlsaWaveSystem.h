#pragma once

#include "WaveDevice.h"

namespace pelmo {

// The wave devices on ALSA: device n is the n-th PCM of ListAlsaPcms for
// the direction, kDefaultWaveDevice is "default".
class AlsaWaveSystem final : public IWaveSystem {
public:
    AlsaWaveSystem();

    uint32_t CaptureDeviceCount() override;
    uint32_t PlaybackDeviceCount() override;
    std::optional<std::string> CaptureDeviceName(uint32_t index) override;
    WaveOpenResult OpenCapture(uint32_t index, const PcmFormat& format,
                               WaveEventPoster events) override;
    WaveOpenResult OpenPlayback(uint32_t index, const PcmFormat& format,
                                WaveEventPoster events) override;
    std::string ErrorText(WaveDirection direction, WaveResult code) override;
};

} // namespace pelmo
