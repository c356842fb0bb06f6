#include "client/server/PortChoice.h"

namespace pelmo {

int ChooseListeningPort(int firstPort, int lastPort, const std::function<bool(int)>& inUse,
                        const std::function<ListenAttempt(int)>& listenOn) {
    if (firstPort == 0)
        return listenOn(0).port;
    if (firstPort < 0)
        return 0;
    for (int port = firstPort; port <= lastPort; ++port) {
        if (inUse(port))
            continue;
        ListenAttempt attempt = listenOn(port);
        if (attempt.port > 0)
            return attempt.port;
        if (!attempt.tryNext)
            return 0;
    }
    return 0;
}

} // namespace pelmo
