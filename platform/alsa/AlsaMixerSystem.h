#pragma once

#include "client/audio/InputMixer.h"
#include "common/mainloop/MainLoop.h"

namespace pelmo {

// The capture devices' mixers on ALSA's simple mixer: the mixer of wave
// device n is the control interface of its PCM's card; the recording line's
// volume is the first element with a capture volume, and an inactive element
// counts as disabled. Change notifications come from the mixer's poll
// descriptors and are handled on the main loop.
class AlsaMixerSystem final : public IMixerSystem {
public:
    explicit AlsaMixerSystem(IMainLoop& loop);

    bool HasMixers() override;
    uint32_t CaptureDeviceCount() override;
    std::unique_ptr<IInputMixer> OpenMixer(uint32_t deviceIndex) override;

    // The mixer of a control interface by name (e.g. "default", "hw:CARD=PCH").
    std::unique_ptr<IInputMixer> OpenMixerNamed(const std::string& controlName);

private:
    IMainLoop& m_loop;
};

} // namespace pelmo
