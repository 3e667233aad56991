// A C-API call that had to make an object returned NULL.
#pragma once

#include <source_location>

namespace corvant::py {

// Prints the pending error with PyErr_Print, then raises the internal failure
// "Python API call failed" (reported at the caller's place).
[[noreturn]] void raise_api_failure(std::source_location where = std::source_location::current());

}  // namespace corvant::py
