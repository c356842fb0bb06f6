#pragma once

#include "common/files/FileDescriptor.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pelmo {

// A download's body while it is being written: one thread writes the file
// and tells how far it got, any number of readers send what is there and
// wait for the rest. The bytes stay in the file, never in memory.
class GrowingFile {
public:
    // Writer side, on the downloading thread. Begin once the first bytes of
    // a body of known length are in the file; reader reads the same file.
    void Begin(std::shared_ptr<const FileDescriptor> reader, uint64_t length, uint64_t written);
    void Grow(uint64_t written);
    // The download ended: whole when the file was stored complete.
    void End(bool whole);
    // Told on the writer's thread after each Begin and Grow, so that the
    // writer can send what it wrote itself; set and cleared there too.
    void SetWriterHook(std::function<void()> hook) { m_writerHook = std::move(hook); }

    struct Body {
        std::shared_ptr<const FileDescriptor> reader;
        uint64_t length = 0;
    };
    // Waits until the body began, and returns it; none when the download
    // ended first (whole without a known length, or failed) or a stop came.
    std::optional<Body> WaitForBegin(const std::stop_token& stop);

    // How many of the count bytes from offset may be read now, waiting until
    // at least one may; 0 when they never will (the download failed, or a
    // stop came).
    size_t WaitForBytes(uint64_t offset, size_t count, const std::stop_token& stop);

    // The same without waiting: the body once it began, and how many of the
    // count bytes from offset are written (0 when none yet).
    std::optional<Body> Began() const;
    size_t BytesReady(uint64_t offset, size_t count) const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::function<void()> m_writerHook;
    std::shared_ptr<const FileDescriptor> m_reader;
    uint64_t m_length = 0;
    uint64_t m_written = 0;
    bool m_began = false;
    bool m_ended = false;
    bool m_whole = false;
};

} // namespace pelmo
