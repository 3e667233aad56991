// Writing a whole byte string to a file descriptor.
#pragma once

#include <cstddef>

namespace corvant {

// Writes all of data[0..size) to fd, retrying interrupted and continuing short
// writes. Returns 0 on success, otherwise the errno that stopped it (-1 for a
// write that wrote nothing).
int write_fully(int fd, const char* data, std::size_t size) noexcept;

}  // namespace corvant
