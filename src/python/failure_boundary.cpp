/*
 * Writes the standard error line for an unexpected C++ exception, giving up silently if the text
 * cannot be built or written.
 */
#include "failure_boundary.hpp"

#include <unistd.h>

#include "io/fd_write.hpp"

namespace corvant::py {

void detail::report_foreign_exception(const std::string& message) noexcept {
    try {
        std::string line = "corvant: internal failure: " + message + " (unexpected exception at the edge of a call)\n";
        (void)write_fully(STDERR_FILENO, line.data(), line.size());
    } catch (...) {
    }
}

}  // namespace corvant::py
