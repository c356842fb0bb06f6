/*
 * Keeps an encoder's input in memory instead of encoding it: bytes are gathered per slot, and most
 * calls that change state leave a line in one shared log. Tests can read the order of binding,
 * opening, finishing and unbinding from that log. Opening needs a successful bind first, and
 * feeding adds no log line, so fed data is checked through the slot.
 */
#pragma once

#include "client/audio/IEncoderBinding.h"
#include "client/audio/OutputSlots.h"

#include <string>
#include <vector>

namespace pelmo {

// Stands in for the encoder binding where a test judges what the engine feeds
// and in which order it finishes (the real binding has its own tests).
class RecordingEncoder final : public IEncoderBinding {
public:
    struct Slot {
        bool open = false;
        std::string name;
        std::vector<uint8_t> fed;
        int channelMode = -1;
        size_t stagingCapacity = 0;
    };

    bool BindEncoder() override {
        // Logged before the outcome is known, so a refused bind still shows up in the log; the
        // same holds for a refused open.
        log.push_back("Bind");
        if (bindFails)
            return false;
        bound = true;
        return true;
    }
    bool IsEncoderBound() const override { return bound; }
    bool OpenEncoderStream(int slot, const std::string& name, const PcmFormat&, int channelMode,
                           size_t stagingCapacity) override {
        log.push_back("Open " + std::to_string(slot) + " " + name);
        if (!bound)
            return false;
        // Replaces the whole slot, so reopening one discards the bytes fed to its previous stream.
        slots[slot] = {true, name, {}, channelMode, stagingCapacity};
        return true;
    }
    bool HasEncoderOutput(int slot) const override { return slots[slot].open; }
    void FeedEncoder(int slot, const void* data, size_t count) override {
        auto* bytes = static_cast<const uint8_t*>(data);
        // Appends without looking at the open flag, so successive feeds join into one byte
        // sequence.
        slots[slot].fed.insert(slots[slot].fed.end(), bytes, bytes + count);
    }
    void FinishEncoderStream(int slot) override {
        // Finishing a slot that is not open leaves no log line, so each "Finish" entry stands for
        // a stream that really was open.
        if (!slots[slot].open)
            return;
        log.push_back("Finish " + std::to_string(slot));
        slots[slot].open = false;
    }
    void UnbindEncoder() override {
        log.push_back("Unbind");
        bound = false;
    }
    void ResetEncoderSlots() override {
        log.push_back("Reset");
        // Only the open flags are cleared; names and fed bytes remain readable for checks
        // afterwards.
        for (Slot& slot : slots)
            slot.open = false;
    }

    bool bindFails = false;
    bool bound = false;
    OutputSlots<Slot> slots;
    std::vector<std::string> log;
};

} // namespace pelmo
