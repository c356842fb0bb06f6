#pragma once

#include <string>

namespace pelmo {

// A loopback address where nothing answers: a port held bound but not
// listening, so connections are refused at once.
class DeadAddress {
public:
    DeadAddress();
    ~DeadAddress();
    DeadAddress(const DeadAddress&) = delete;
    DeadAddress& operator=(const DeadAddress&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace pelmo
