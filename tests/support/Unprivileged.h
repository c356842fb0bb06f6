#pragma once

#include <functional>

namespace pelmo {

// Runs body in a forked child as the user nobody (when the tests run as
// root), so that permissions hold as for a pupil's account; returns the
// child's exit status (body's result), or -1 when it did not exit normally.
// Call it while the test has no other threads.
int RunUnprivileged(const std::function<int()>& body);

} // namespace pelmo
