#pragma once

#include <cstdint>

// Keys of the local server's throttled run-log lines: a uid for a refused
// user, these for the rest.
namespace pelmo::ServerLogKeys {

constexpr uint64_t UnknownOwner = 1ull << 32;
constexpr uint64_t ConnectionLimit = UnknownOwner + 1;
constexpr uint64_t HeaderDeadline = UnknownOwner + 2;
constexpr uint64_t RequestSize = UnknownOwner + 3;
constexpr uint64_t ListenFailure = UnknownOwner + 4;
constexpr uint64_t ListenFailureReply = UnknownOwner + 5;

} // namespace pelmo::ServerLogKeys
