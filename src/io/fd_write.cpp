/*
 * Each pass writes what is left, so an error can follow partial output.
 */
#include "fd_write.hpp"

#include <unistd.h>

#include <cerrno>

namespace corvant {

int write_fully(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            // A zero return sets no errno, so -1 is reported instead.
            return -1;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace corvant
