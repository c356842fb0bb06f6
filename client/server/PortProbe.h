#pragma once

namespace pelmo {

// 1 when some TCP socket on the machine (IPv4 or IPv6, any address, any
// state) has port as its local port, else 0. An unreadable table counts as
// empty.
int IsPortInUse(int port);

} // namespace pelmo
