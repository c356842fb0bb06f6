#pragma once

#include <functional>
#include <stop_token>
#include <string>

namespace pelmo {

// Runs fetch for one local path once for everyone who asks while it runs: the
// first caller runs it; callers that come while it runs wait and take its
// result instead of fetching again in turn. A waiter whose stop is requested
// stops waiting (false). A caller after the fetch ended starts a new one.
bool FetchOnce(const std::string& localPath, const std::stop_token& stop,
               const std::function<bool()>& fetch);

} // namespace pelmo
