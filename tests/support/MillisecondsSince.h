#pragma once

#include <chrono>

namespace pelmo {

// Time since `start` on the steady clock, for bounds on how long a call took.
inline long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

} // namespace pelmo
