#pragma once

#include <bitset>

namespace pelmo {

// The local ports of every TCP socket on the machine that the kernel's
// tables list (IPv4 and IPv6, any address, any state), read once. An
// unreadable table counts as empty. A socket bound without listening is
// not listed.
using PortSet = std::bitset<65536>;
PortSet PortsInUse();

// 1 when port is among PortsInUse(), else 0.
int IsPortInUse(int port);

} // namespace pelmo
