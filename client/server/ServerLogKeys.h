#pragma once

#include <cstdint>

// Keys of the local server's throttled run-log lines: a uid for a refused
// user, these for the rest.
namespace pelmo::ServerLogKeys {

constexpr uint64_t kUnknownOwner = 1ull << 32;
constexpr uint64_t kConnectionLimit = kUnknownOwner + 1;
constexpr uint64_t kHeaderDeadline = kUnknownOwner + 2;
constexpr uint64_t kRequestSize = kUnknownOwner + 3;
constexpr uint64_t kListenFailure = kUnknownOwner + 4;
constexpr uint64_t kListenFailureReply = kUnknownOwner + 5;

} // namespace pelmo::ServerLogKeys
