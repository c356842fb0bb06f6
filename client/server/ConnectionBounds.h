#pragma once

#include <chrono>
#include <cstddef>

namespace pelmo {

// Limits on what one local user's connections may hold. A real player never
// meets them: WebKit keeps a handful of connections to the server, and its
// request headers are well below a kilobyte and arrive in one segment.
struct ConnectionBounds {
    // Connections served at once; past it the oldest idle kept connection
    // gives way first, then the oldest with an unfinished header, then the
    // oldest that has sent nothing yet; while every one is answering (or too
    // young to give way), new connections wait to be accepted. Lowered for a
    // low descriptor limit.
    size_t maxConnections = 64;
    // A connection that has sent nothing yet, or only part of its request,
    // gives way only once it is this old: a real client sends its request
    // at once, so a burst of the player's own requests is served whole.
    std::chrono::milliseconds youngConnection{1000};
    // From the first byte of a request to its blank line.
    std::chrono::milliseconds headerDeadline{10000};
    // Bytes a request may hold, its blank line included; one more closes
    // the connection unanswered.
    size_t maxRequestBytes = 64 * 1024;
};

// bounds.maxConnections, or fewer when the process's descriptor limit
// cannot hold that many connections with their files and fetches (eight
// descriptors each, besides those the server holds anyway); never fewer
// than 4.
size_t ConnectionCap(const ConnectionBounds& bounds);

// The descriptors the limit leaves over once connectionCap connections have
// theirs, at most most: what the server may spend on keeping files open.
size_t SpareDescriptors(size_t connectionCap, size_t most);

} // namespace pelmo
