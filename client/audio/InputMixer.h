#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmo {

// The mixer that belongs to one capture device, as the volume code needs it.
// Main thread only.
class IInputMixer {
public:
    struct VolumeControl {
        unsigned id = 0;
        unsigned channels = 0;
        long minimum = 0;
        long maximum = 0;
        unsigned steps = 0;
        bool enabled = false;
    };

    // An on/off control of the recording inputs: a selector with several
    // items (one of which is on) or a switch with one item per channel.
    struct SwitchControl {
        unsigned id = 0;
        unsigned items = 1;
        unsigned channels = 1;
    };

    virtual ~IInputMixer() = default;

    // The volume control of the recording line, when it has one.
    virtual std::optional<VolumeControl> RecordingVolume() = 0;
    // Per-channel values of a volume control; nothing when unreadable.
    virtual std::optional<std::vector<long>> ReadVolume(unsigned controlId) = 0;
    virtual bool WriteVolume(unsigned controlId, const std::vector<long>& values) = 0;

    virtual std::vector<SwitchControl> RecordingSwitches() = 0;
    // For a selector: which item is on. For a switch: on or off per channel.
    virtual bool WriteSwitch(unsigned controlId, const std::vector<bool>& values) = 0;

    // `changed` runs on the main thread with the id of a control that
    // changed, while this mixer is open.
    virtual void WatchChanges(std::function<void(unsigned controlId)> changed) = 0;
};

// Opens the mixers of the capture devices, numbered as the wave devices are.
class IMixerSystem {
public:
    virtual ~IMixerSystem() = default;

    virtual bool HasMixers() = 0;
    virtual uint32_t CaptureDeviceCount() = 0;
    // Nothing when the device or its mixer cannot be opened.
    virtual std::unique_ptr<IInputMixer> OpenMixer(uint32_t deviceIndex) = 0;
};

} // namespace pelmo
