#pragma once

#include "client/audio/WaveDevice.h"

#include <cerrno>

namespace pelmo {

// The header bookkeeping every device shares. Codes are errno values, which
// the device systems turn into texts. Callers hold the device's lock.
namespace WaveHeaderRules {

inline WaveResult Prepare(WaveHeader& header) {
    if (header.flags & WaveHeader::InQueue)
        return EBUSY;
    header.flags |= WaveHeader::Prepared;
    return kWaveOk;
}

inline WaveResult Unprepare(WaveHeader& header) {
    if (header.flags & WaveHeader::InQueue)
        return EBUSY;
    header.flags &= ~WaveHeader::Prepared;
    return kWaveOk;
}

inline WaveResult Queue(WaveHeader& header) {
    if (!(header.flags & WaveHeader::Prepared))
        return EINVAL;
    if (header.flags & WaveHeader::InQueue)
        return EBUSY;
    header.flags = (header.flags & ~WaveHeader::Done) | WaveHeader::InQueue;
    return kWaveOk;
}

inline void MarkDone(WaveHeader& header) {
    header.flags = (header.flags & ~WaveHeader::InQueue) | WaveHeader::Done;
}

} // namespace WaveHeaderRules

} // namespace pelmo
