#pragma once

#include "common/net/GrowingFile.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pelmo {

// The downloads of missing cache files, one per local path at a time, so
// that every request for a file can be answered while its bytes arrive. The
// first request runs the download on its own thread (no hand-over to another
// thread on the way to its first byte); later ones read the growing file.
class StreamingFetches {
public:
    StreamingFetches() = default;
    StreamingFetches(const StreamingFetches&) = delete;
    StreamingFetches& operator=(const StreamingFetches&) = delete;

    using Fetch = std::function<bool(GrowingFile&)>;

    // The first request's part: Run it once. However it ends (run, or
    // dropped unrun), the download leaves the table and its readers are told,
    // so that no reader waits for a download nobody runs.
    class Download {
    public:
        Download(StreamingFetches& fetches, std::string key, std::shared_ptr<GrowingFile> file,
                 Fetch fetch)
            : m_fetches(fetches), m_key(std::move(key)), m_file(std::move(file)),
              m_fetch(std::move(fetch)) {}
        ~Download();
        Download(const Download&) = delete;
        Download& operator=(const Download&) = delete;

        // Fetches (told of the body through the growing file); true when the
        // file was stored.
        bool Run();

    private:
        void End(bool stored);

        StreamingFetches& m_fetches;
        std::string m_key;
        std::shared_ptr<GrowingFile> m_file;
        Fetch m_fetch;
        bool m_ended = false;
    };

    struct Joined {
        std::shared_ptr<GrowingFile> file;
        // Set for the first request only: the download it must run.
        std::unique_ptr<Download> download;
    };
    // The download running for localPath, or a new one for the caller to run
    // with fetch.
    Joined Join(const std::string& localPath, Fetch fetch);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<GrowingFile>> m_running;
};

} // namespace pelmo
