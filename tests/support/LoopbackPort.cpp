/*
 * Picks, probes and formats loopback ports for the test servers.
 */
#include "tests/support/LoopbackPort.h"

#include "tests/support/DeadAddress.h"

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmo {

int FindFreeLoopbackPort() {
    // The temporary DeadAddress closes its socket when this statement ends, after the port was
    // read, which frees the port for the caller.
    return DeadAddress().Port();
}

bool AcceptsConnections(int port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The kernel completes the connection for a listening socket, even before the server calls
    // accept.
    bool accepted =
        ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return accepted;
}

std::string LoopbackUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

} // namespace pelmo
