// Any bytes as a server's response to CHttpSocket, over a real loopback
// connection; every reader of the response header is walked and checked
// against its bounds.

#include "common/net/CHttpSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class QuietMessageBox final : public pelmo::IMessageBox {
public:
    void Show(const std::string&, const std::string&) override {}
};

struct Listener {
    int descriptor = -1;
    int port = -1;

    Listener() {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(descriptor, 16) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        port = ntohs(address.sin_port);
    }
};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void WalkHeader(pelmo::CHttpSocket& http, const uint8_t* data, size_t size) {
    int length = -1;
    const char* header = http.GetResponseHeader(length);
    Check(length >= 0 && length <= pelmo::CHttpSocket::ResponseHeaderCapacity);
    Check(header[length] == '\0');
    Check(std::memcmp(header, data, static_cast<size_t>(length)) == 0);

    int state = http.GetServerState();
    Check(state == -1 || (state >= 0 && state <= 999));

    for (const char* name : {"Content-Length", "Location", ":", " ", "\r\n", "HTTP", "a"}) {
        for (int room : {1, 3, 64}) {
            char value[64];
            std::memset(value, '#', sizeof value);
            int got = http.GetField(name, value, room);
            Check(got < room);
            if (got >= 0)
                Check(value[got] == '\0');
        }
    }

    // Line sizes taken from the input, so short buffers are walked too.
    int total = 0;
    for (size_t i = 0;; ++i) {
        char line[32];
        int room = 1 + (size ? data[i % size] % 32 : 31);
        int got = http.GetResponseLine(line, room);
        if (got == -1)
            break;
        Check(got > 0 && got <= room);
        total += got;
        Check(total <= length);
    }
    Check(total == length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    // Small enough to sit in the loopback socket buffers before it is read.
    if (size > 16384)
        return 0;
    QuietMessageBox messages;
    pelmo::CHttpSocket http(messages);
    Check(http.Socket() == 1);
    Check(http.Connect("127.0.0.1", listener.port) == 1);
    int peer = ::accept4(listener.descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    Check(peer >= 0);
    Check(::send(peer, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
    ::shutdown(peer, SHUT_WR);

    long requestLength = 0;
    http.FormatRequestHeader("127.0.0.1", "/", requestLength);
    Check(http.SendRequest() == 1);
    WalkHeader(http, data, size);

    int headerLength = 0;
    http.GetResponseHeader(headerLength);
    size_t body = 0;
    char buffer[4096];
    long got;
    while ((got = http.Receive(buffer, sizeof buffer)) > 0)
        body += static_cast<size_t>(got);
    Check(body == size - static_cast<size_t>(headerLength));
    ::close(peer);
    return 0;
}
