#pragma once

#include <functional>

namespace pelmo {

// The last port of the local server's range, which begins at the port asked for.
constexpr int kLastServerPort = 65535;

// What one try to listen on a port gave.
struct ListenAttempt {
    int port = 0;         // the port the listening socket reports; 0 when none
    bool tryNext = false; // without a port: this port could not be had (its bind failed)
};

// Tries the ports from firstPort to lastPort in order, passing over those
// that inUse names, until listenOn gets one. A port whose bind fails is left
// whatever inUse said of it: a socket bound without listening shows in no
// table. firstPort 0 is one try for any free port. The port listened on, or
// 0 when none in the range could be had or listenOn gave up.
int ChooseListeningPort(int firstPort, int lastPort, const std::function<bool(int)>& inUse,
                        const std::function<ListenAttempt(int)>& listenOn);

} // namespace pelmo
