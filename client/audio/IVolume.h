#pragma once

#include <cstdint>

namespace pelmo {

// The recording volume of one capture device.
class IVolume {
public:
    using ChangeCallback = void (*)(int32_t value, uintptr_t userValue);

    virtual ~IVolume() = default;

    // A usable volume control was found.
    virtual bool IsAvailable() = 0;
    // Switches the recording inputs on (the selected one of a selector).
    virtual void SelectInputs() = 0;
    // -1 when unavailable.
    virtual int32_t GetSteps() = 0;
    virtual int32_t GetMinimum() = 0;
    virtual int32_t GetMaximum() = 0;
    // The first channel's value; -1 when unavailable or unreadable.
    virtual int32_t GetVolume() = 0;
    // Only a value within the bounds is written, to every channel.
    virtual void SetVolume(uint32_t value) = 0;
    // Called on the main thread when the control is changed (by anyone).
    virtual void SetChangeCallback(ChangeCallback callback, uintptr_t userValue) = 0;
};

} // namespace pelmo
