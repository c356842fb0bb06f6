#pragma once

#include "client/audio/IVolume.h"
#include "client/audio/InputMixer.h"

#include <cstdint>
#include <memory>

namespace pelmo {

// The recording volume of one capture device through its mixer: the volume
// control of the recording line, its range and value, and its changes.
class CVolumeInXXX final : public IVolume {
public:
    CVolumeInXXX(IMixerSystem& mixers, uint32_t deviceIndex);
    ~CVolumeInXXX() override;
    CVolumeInXXX(const CVolumeInXXX&) = delete;
    CVolumeInXXX& operator=(const CVolumeInXXX&) = delete;

    bool IsAvailable() override { return m_available; }
    void SelectInputs() override;
    int32_t GetSteps() override;
    int32_t GetMinimum() override;
    int32_t GetMaximum() override;
    int32_t GetVolume() override;
    void SetVolume(uint32_t value) override;
    void SetChangeCallback(ChangeCallback callback, uintptr_t userValue) override;

    bool IsMixerOpen() const { return m_mixer != nullptr; }

private:
    bool FindVolumeControl();
    void OnControlChanged(unsigned controlId);
    void Close();

    bool m_examined = false;
    bool m_available = false;
    std::unique_ptr<IInputMixer> m_mixer;
    unsigned m_controlId = 0;
    unsigned m_channels = 0;
    unsigned m_selectedItem = 0;
    uint32_t m_minimum = 0xFFFFFFFFu;
    uint32_t m_maximum = 0xFFFFFFFFu;
    uint32_t m_steps = 0;
    ChangeCallback m_changeCallback = nullptr;
    uintptr_t m_userValue = 0;
};

// The first capture device whose recording line has an enabled volume
// control, or kNoInputDevice (the default device) when none has.
inline constexpr uint32_t kNoInputDevice = 0xFFFFFFFFu;
uint32_t FindInputDevice(IMixerSystem& mixers);

} // namespace pelmo
