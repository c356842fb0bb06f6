#include "client/server/ListenerGroup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pelmo {

namespace {

constexpr unsigned kProcessorsPerListener = 2;
constexpr size_t kMostListeners = 4;

bool Bind(int socket, int port) {
    sockaddr_in address = LoopbackAddress(port);
    return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool ShareThePort(int socket) {
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

int BoundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

ListenerGroup Failed(const char* failure) {
    int saved = errno;
    ListenerGroup failed;
    failed.failure = failure;
    errno = saved;
    return failed;
}

FileDescriptor NewSocket() {
    return FileDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

} // namespace

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

ListenerGroup OpenListenerGroup(int port, size_t count, const std::function<bool(int)>& configure) {
    if (port < 0 || port > 65535) {
        errno = EINVAL;
        return Failed("bind(...) failure");
    }
    ListenerGroup group;
    FileDescriptor first = NewSocket();
    if (!first)
        return Failed("WSASocket(...) failure");
    // Exclusive: no SO_REUSEPORT yet, so no one else's socket may hold the port.
    if (!Bind(first.Get(), port))
        return Failed("bind(...) failure");
    group.port = BoundPort(first.Get());
    if (group.port == 0)
        return Failed("getsockname(...) failure");
    // The group forms at listen; the exclusive bind already holds the port.
    if (!ShareThePort(first.Get()))
        return Failed("setsockopt(...) failure");
    group.sockets.push_back(std::move(first));
    while (group.sockets.size() < std::max<size_t>(count, 1)) {
        FileDescriptor member = NewSocket();
        if (!member)
            return Failed("WSASocket(...) failure");
        if (!ShareThePort(member.Get()))
            return Failed("setsockopt(...) failure");
        if (!Bind(member.Get(), group.port))
            return Failed("bind(...) failure");
        group.sockets.push_back(std::move(member));
    }
    for (const FileDescriptor& socket : group.sockets) {
        if (!configure(socket.Get()))
            return Failed("setsockopt(...) failure");
        if (listen(socket.Get(), SOMAXCONN) != 0)
            return Failed("listen(...) failure");
    }
    return group;
}

size_t ListenerCountFor(unsigned processors) {
    return std::clamp<size_t>(processors / kProcessorsPerListener, 1, kMostListeners);
}

} // namespace pelmo
