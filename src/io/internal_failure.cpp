#include "internal_failure.hpp"

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "fd_write.hpp"

namespace corvant {

void raise_internal_failure(const std::string& message, std::source_location where) {
    std::string line = "corvant: internal failure: ";
    line += message;
    line += " (at ";
    // The place relative to the source tree, not the build machine's path.
    std::string_view file = where.file_name();
    if (auto at = file.rfind("src/"); at != std::string_view::npos) file.remove_prefix(at);
    line += file;
    line += ':';
    line += std::to_string(where.line());
    line += ")\n";
    // Best effort: a diagnostic that cannot be written must not hide the failure.
    (void)write_fully(STDERR_FILENO, line.data(), line.size());
    throw InternalFailure(message);
}

void raise_internal_failure_quietly(const std::string& message) { throw InternalFailure(message); }

std::string describe_os_error(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    std::string text = ::strerror_r(code, buffer, sizeof buffer);
#else
    std::string text = ::strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    if (text.empty()) text = "Unknown error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace corvant
