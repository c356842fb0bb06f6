#pragma once

#include <array>
#include <cstddef>

namespace pelmo {

// The engine's output slots, 0 and 1: during a capture each may hold a WAV
// file and an MP3 stream; in channel mode 2 slot 0 takes the left channel and
// slot 1 the right.
inline constexpr int kOutputSlotCount = 2;

template <typename Slot> using OutputSlots = std::array<Slot, kOutputSlotCount>;

// The slot of that number in a per-slot table, or null when there is none.
template <typename Slots> auto OutputSlotAt(Slots& slots, int index) -> decltype(&slots[0]) {
    if (index < 0 || index >= kOutputSlotCount)
        return nullptr;
    return &slots[static_cast<size_t>(index)];
}

} // namespace pelmo
