#pragma once

#include "common/net/GrowingFile.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmo {

// Downloads of missing cache files, each in a thread of its own, so that
// every request for the file can be answered while its bytes arrive. One
// download per local path at a time, at most cap at once.
class StreamingFetches {
public:
    explicit StreamingFetches(size_t cap) : m_cap(cap) {}
    // Waits for every download: they end promptly once their stop (the
    // server's shutdown) was requested.
    ~StreamingFetches();
    StreamingFetches(const StreamingFetches&) = delete;
    StreamingFetches& operator=(const StreamingFetches&) = delete;

    // The download running for localPath, or a new one that runs fetch (told
    // of the body through the growing file, true when the file was stored).
    // Null when cap downloads run: the caller fetches in its own thread.
    std::shared_ptr<GrowingFile> Join(const std::string& localPath,
                                      std::function<bool(GrowingFile&)> fetch);

private:
    void Run(std::string key, std::shared_ptr<GrowingFile> file,
             std::function<bool(GrowingFile&)> fetch);
    void JoinFinishedThreads();

    const size_t m_cap;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<GrowingFile>> m_running;
    std::list<std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};

} // namespace pelmo
