#include "client/server/PortProbe.h"

#include <fstream>
#include <string>

namespace pelmo {

namespace {

// Rows look like "  0: 0100007F:2692 00000000:0000 0A ...": the local
// address ends with a colon and the port in hex.
void AddLocalPorts(const char* tablePath, PortSet& ports) {
    std::ifstream table(tablePath);
    std::string line;
    std::getline(table, line); // the column titles
    while (std::getline(table, line)) {
        size_t slot = line.find(':');
        if (slot == std::string::npos)
            continue;
        size_t addressStart = line.find_first_not_of(' ', slot + 1);
        if (addressStart == std::string::npos)
            continue;
        size_t addressEnd = line.find(' ', addressStart);
        std::string address = line.substr(addressStart, addressEnd - addressStart);
        size_t colon = address.rfind(':');
        if (colon == std::string::npos)
            continue;
        try {
            unsigned long port = std::stoul(address.substr(colon + 1), nullptr, 16);
            if (port < ports.size())
                ports.set(port);
        } catch (const std::exception&) {
            continue;
        }
    }
}

} // namespace

PortSet PortsInUse() {
    PortSet ports;
    AddLocalPorts("/proc/net/tcp", ports);
    AddLocalPorts("/proc/net/tcp6", ports);
    return ports;
}

int IsPortInUse(int port) {
    return port >= 0 && port <= 65535 && PortsInUse().test(static_cast<size_t>(port)) ? 1 : 0;
}

} // namespace pelmo
