#pragma once

#include "common/mainloop/MainLoop.h"
#include "client/audio/WaveDevice.h"

#include <memory>

namespace pelmo {

// Receives a device's events on the main thread.
class IWaveEvents {
public:
    virtual ~IWaveEvents() = default;
    virtual void OnBufferDone(WaveHeader& header) = 0;
    virtual void OnDeviceClosed() = 0;
};

// How a device hands its events to the main loop. Safe to copy and to use
// from any thread; events whose receiver has gone are dropped on the main
// thread, so a device may outlive its receiver's interest in it.
class WaveEventPoster {
public:
    WaveEventPoster(IMainLoop& loop, std::weak_ptr<IWaveEvents> receiver)
        : m_loop(&loop), m_receiver(std::move(receiver)) {}

    // The header must stay valid while the receiver lives.
    void PostBufferDone(WaveHeader& header) const;
    void PostDeviceClosed() const;

private:
    IMainLoop* m_loop;
    std::weak_ptr<IWaveEvents> m_receiver;
};

} // namespace pelmo
