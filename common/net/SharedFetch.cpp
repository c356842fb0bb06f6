/*
 * Lets concurrent callers for one path share a single run of fetch. The first caller enters a
 * Flight in the table and runs fetch without the mutex; later callers find the Flight and sleep on
 * it. Landing's destructor marks it done, removes it from the table and wakes them.
 */
#include "common/net/SharedFetch.h"

#include "common/net/PathLock.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace pelmo {

namespace {

struct Flight {
    bool done = false;
    bool result = false;
};

struct FlightTable {
    std::mutex mutex;
    std::condition_variable_any landed;
    std::map<std::string, std::shared_ptr<Flight>> running;
};

FlightTable& Table() {
    static FlightTable table;
    return table;
}

// Publishes the result however the fetch ends, so no waiter is left behind.
class Landing {
public:
    Landing(FlightTable& table, std::string key, std::shared_ptr<Flight> flight)
        : m_table(table), m_key(std::move(key)), m_flight(std::move(flight)) {}
    ~Landing() {
        std::lock_guard lock(m_table.mutex);
        m_flight->done = true;
        m_flight->result = m_result;
        m_table.running.erase(m_key);
        m_table.landed.notify_all();
    }
    Landing(const Landing&) = delete;
    Landing& operator=(const Landing&) = delete;
    void SetResult(bool result) { m_result = result; }

private:
    FlightTable& m_table;
    std::string m_key;
    std::shared_ptr<Flight> m_flight;
    // Stays false when fetch throws: waiters then get false, while the exception goes on to the
    // first caller.
    bool m_result = false;
};

} // namespace

bool FetchOnce(const std::string& localPath, const std::stop_token& stop,
               const std::function<bool()>& fetch) {
    FlightTable& table = Table();
    std::string key = LocalPathKey(localPath);
    std::unique_lock lock(table.mutex);
    if (auto entry = table.running.find(key); entry != table.running.end()) {
        // This reference keeps the Flight readable after Landing has erased it from the table.
        std::shared_ptr<Flight> flight = entry->second;
        table.landed.wait(lock, stop, [&flight] { return flight->done; });
        return flight->done && flight->result;
    }
    auto flight = std::make_shared<Flight>();
    table.running.emplace(key, flight);
    // Must come before fetch, so that others can join or use other paths meanwhile, and before
    // Landing's destructor, which locks the same mutex.
    lock.unlock();
    Landing landing(table, key, flight);
    bool result = fetch();
    landing.SetResult(result);
    return result;
}

} // namespace pelmo
