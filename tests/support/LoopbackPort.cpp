/*
 * Helpers for TCP on 127.0.0.1. The connection check is a real connect whose descriptor comes back
 * empty on failure.
 */
#include "tests/support/LoopbackPort.h"

#include "tests/support/DeadAddress.h"

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmo {

int FindFreeLoopbackPort() {
    // The temporary lives until the end of this statement, so the port number is read while the
    // object still exists.
    return DeadAddress().Port();
}

FileDescriptor ConnectToLoopback(int port) {
    FileDescriptor descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptor)
        return descriptor;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Dropping the unconnected socket leaves the descriptor empty, which AcceptsConnections turns
    // into false.
    if (::connect(descriptor.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        descriptor.Reset();
    return descriptor;
}

bool AcceptsConnections(int port) {
    return static_cast<bool>(ConnectToLoopback(port));
}

std::string LoopbackUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

} // namespace pelmo
