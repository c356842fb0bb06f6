/*
 * Hands device events to the main loop as closures that capture a weak reference, so a pending
 * event does not keep its receiver alive.
 */
#include "client/audio/WaveEventPoster.h"

namespace pelmo {

void WaveEventPoster::PostBufferDone(WaveHeader& header) const {
    m_loop->Post([receiver = m_receiver, header = &header] {
        if (auto events = receiver.lock())
            events->OnBufferDone(*header);
    });
}

void WaveEventPoster::PostDeviceClosed() const {
    m_loop->Post([receiver = m_receiver] {
        if (auto events = receiver.lock())
            events->OnDeviceClosed();
    });
}

} // namespace pelmo
