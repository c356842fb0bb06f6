#pragma once

#include <cstddef>

namespace pelmo {

// Writes every byte to fd, again after a short write or an interrupted call;
// false once write(2) fails or writes nothing.
bool WriteAll(int fd, const char* data, size_t size);

} // namespace pelmo
