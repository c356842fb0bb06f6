#include "client/server/StreamingFetches.h"

#include "common/net/PathLock.h"

namespace pelmo {

StreamingFetches::Joined StreamingFetches::Join(const std::string& localPath, Fetch fetch) {
    std::string key = LocalPathKey(localPath);
    std::lock_guard lock(m_mutex);
    if (auto entry = m_running.find(key); entry != m_running.end())
        return {entry->second, nullptr};
    auto file = std::make_shared<GrowingFile>();
    m_running.emplace(key, file);
    return {file, std::make_unique<Download>(*this, std::move(key), file, std::move(fetch))};
}

StreamingFetches::Download::~Download() {
    if (!m_ended)
        End(false);
}

bool StreamingFetches::Download::Run() {
    bool stored = m_fetch(*m_file);
    End(stored);
    return stored;
}

void StreamingFetches::Download::End(bool stored) {
    m_ended = true;
    std::lock_guard lock(m_fetches.m_mutex);
    // Gone from the table before it ends: a request after the end opens the
    // stored file, or starts a new download.
    m_fetches.m_running.erase(m_key);
    m_file->End(stored);
}

} // namespace pelmo
