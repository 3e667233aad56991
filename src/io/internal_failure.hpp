// An unexpected native failure carrying one message. It unwinds to the edge of
// the call (or of module initialization), where it becomes InternalError.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace corvant {

class InternalFailure : public std::runtime_error {
public:
    explicit InternalFailure(const std::string& message) : std::runtime_error(message) {}
};

// Writes the diagnostic line for `message` (with the source place) to the
// process's standard error, then throws InternalFailure. Use at the point of failure.
[[noreturn]] void raise_internal_failure(const std::string& message,
                                         std::source_location where = std::source_location::current());

// Throws InternalFailure without a diagnostic line (the caller already reported it).
[[noreturn]] void raise_internal_failure_quietly(const std::string& message);

}  // namespace corvant
