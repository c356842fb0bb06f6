#pragma once

#include <chrono>

namespace pelmo {

// WebKit's network and web processes end by themselves only a while after
// the program that started them (seen: about 2 s). Called once the player is
// gone, this asks every child of the process to end now (the client starts
// no other programs) and waits for them within `grace`, then kills what is
// left. Children are not reaped here: GLib's own child watch may wait for them.
void EndHelperProcesses(std::chrono::milliseconds grace);

} // namespace pelmo
