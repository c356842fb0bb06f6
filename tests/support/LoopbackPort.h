#pragma once

#include "common/files/FileDescriptor.h"

#include <string>

namespace pelmo {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreeLoopbackPort();

// A socket connected to 127.0.0.1:port; empty when nothing accepts there.
FileDescriptor ConnectToLoopback(int port);

// True when something accepts connections on 127.0.0.1:port.
bool AcceptsConnections(int port);

// "http://127.0.0.1:PORT/"
std::string LoopbackUrl(int port);

} // namespace pelmo
