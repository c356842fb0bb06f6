#include "client/audio/CVolumeInXXX.h"

#include <vector>

namespace pelmo {

CVolumeInXXX::CVolumeInXXX(IMixerSystem& mixers, uint32_t deviceIndex) {
    if (!mixers.HasMixers())
        return;
    m_mixer = mixers.OpenMixer(deviceIndex);
    if (!m_mixer)
        return;
    m_mixer->WatchChanges([this](unsigned controlId) { OnControlChanged(controlId); });
    if (!FindVolumeControl())
        Close();
}

CVolumeInXXX::~CVolumeInXXX() {
    Close();
}

void CVolumeInXXX::Close() {
    m_mixer.reset();
    m_examined = false;
}

bool CVolumeInXXX::FindVolumeControl() {
    if (!m_mixer)
        return false;
    std::optional<IInputMixer::VolumeControl> control = m_mixer->RecordingVolume();
    if (control) {
        m_available = control->enabled;
        m_controlId = control->id;
        m_channels = control->channels;
        m_minimum = static_cast<uint32_t>(control->minimum);
        m_maximum = static_cast<uint32_t>(control->maximum);
        m_steps = control->steps;
    }
    m_selectedItem = 0;
    m_examined = true;
    return true;
}

int32_t CVolumeInXXX::GetSteps() {
    return m_available ? static_cast<int32_t>(m_steps) : -1;
}
int32_t CVolumeInXXX::GetMinimum() {
    return m_available ? static_cast<int32_t>(m_minimum) : -1;
}
int32_t CVolumeInXXX::GetMaximum() {
    return m_available ? static_cast<int32_t>(m_maximum) : -1;
}

int32_t CVolumeInXXX::GetVolume() {
    if (!m_available || !m_mixer)
        return -1;
    std::optional<std::vector<long>> values = m_mixer->ReadVolume(m_controlId);
    if (!values || values->empty())
        return -1;
    return static_cast<int32_t>(values->front());
}

void CVolumeInXXX::SetVolume(uint32_t value) {
    if (!m_available || !m_mixer || value < m_minimum || value > m_maximum)
        return;
    m_mixer->WriteVolume(m_controlId, std::vector<long>(m_channels ? m_channels : 1, value));
}

void CVolumeInXXX::SetChangeCallback(ChangeCallback callback, uintptr_t userValue) {
    m_changeCallback = callback;
    m_userValue = userValue;
}

void CVolumeInXXX::SelectInputs() {
    if (!m_examined || !m_available || !m_mixer)
        return;
    for (const IInputMixer::SwitchControl& control : m_mixer->RecordingSwitches()) {
        std::vector<bool> values;
        if (control.items > 1) {
            for (unsigned item = 0; item < control.items; ++item)
                values.push_back(item == m_selectedItem);
        } else {
            values.assign(control.channels ? control.channels : 1, true);
        }
        m_mixer->WriteSwitch(control.id, values);
    }
}

void CVolumeInXXX::OnControlChanged(unsigned controlId) {
    if (controlId != m_controlId)
        return;
    const int32_t value = GetVolume();
    if (value != -1 && m_changeCallback)
        m_changeCallback(value, m_userValue);
}

uint32_t FindInputDevice(IMixerSystem& mixers) {
    for (uint32_t i = 0; i < mixers.CaptureDeviceCount(); ++i) {
        CVolumeInXXX volume(mixers, i);
        if (volume.IsAvailable())
            return i;
    }
    return kNoInputDevice;
}

} // namespace pelmo
