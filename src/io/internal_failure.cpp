#include "internal_failure.hpp"

#include <string>
#include <string_view>

#include "io/std_streams.hpp"

namespace corvant {

void raise_internal_failure(const std::string& message, std::source_location where) {
    std::string line = "corvant: internal failure: ";
    line += message;
    line += " (at ";
    // The place relative to the source tree, not the build machine's path.
    std::string_view file = where.file_name();
    // (MSVC names it with backslashes.)
    const std::size_t slash = file.rfind("src/"), backslash = file.rfind("src\\");
    if (slash != std::string_view::npos && (backslash == std::string_view::npos || slash > backslash)) {
        file.remove_prefix(slash);
    } else if (backslash != std::string_view::npos) {
        file.remove_prefix(backslash);
    }
    line += file;
    line += ':';
    line += std::to_string(where.line());
    line += ")\n";
    // Best effort: a diagnostic that cannot be written must not hide the failure.
    (void)write_all(StdStream::error, line.data(), line.size());
    throw InternalFailure(message);
}

void raise_internal_failure_quietly(const std::string& message) { throw InternalFailure(message); }

}  // namespace corvant
