#include "client/server/StreamingFetches.h"

#include "common/net/PathLock.h"

#include <algorithm>
#include <system_error>

namespace pelmo {

StreamingFetches::~StreamingFetches() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

std::shared_ptr<GrowingFile> StreamingFetches::Join(const std::string& localPath,
                                                    std::function<bool(GrowingFile&)> fetch) {
    std::string key = LocalPathKey(localPath);
    std::lock_guard lock(m_mutex);
    JoinFinishedThreads();
    if (auto entry = m_running.find(key); entry != m_running.end())
        return entry->second;
    if (m_running.size() >= m_cap)
        return nullptr;
    auto file = std::make_shared<GrowingFile>();
    m_running.emplace(key, file);
    try {
        m_threads.emplace_back(&StreamingFetches::Run, this, key, file, std::move(fetch));
    } catch (const std::system_error&) {
        m_running.erase(key);
        return nullptr;
    }
    return file;
}

void StreamingFetches::Run(std::string key, std::shared_ptr<GrowingFile> file,
                           std::function<bool(GrowingFile&)> fetch) {
    bool stored = fetch(*file);
    std::lock_guard lock(m_mutex);
    // Gone from the table before it ends: a request after the end opens the
    // stored file, or starts a new download.
    m_running.erase(key);
    file->End(stored);
    m_finished.push_back(std::this_thread::get_id());
}

// Called under the lock; a finished thread no longer needs it.
void StreamingFetches::JoinFinishedThreads() {
    for (auto thread = m_threads.begin(); thread != m_threads.end();) {
        auto done = std::find(m_finished.begin(), m_finished.end(), thread->get_id());
        if (done == m_finished.end()) {
            ++thread;
            continue;
        }
        m_finished.erase(done);
        thread->join();
        thread = m_threads.erase(thread);
    }
}

} // namespace pelmo
