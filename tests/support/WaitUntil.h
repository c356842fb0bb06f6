#pragma once

#include <chrono>
#include <thread>

namespace pelmo {

// Polls `ready` every few milliseconds until it holds or the time is up;
// true when it held.
template <typename Ready> bool WaitUntil(std::chrono::milliseconds timeout, Ready ready) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace pelmo
