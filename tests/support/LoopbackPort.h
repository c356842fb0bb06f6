#pragma once

#include <string>

namespace pelmo {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreeLoopbackPort();

// True when something accepts connections on 127.0.0.1:port.
bool AcceptsConnections(int port);

// "http://127.0.0.1:PORT/"
std::string LoopbackUrl(int port);

} // namespace pelmo
