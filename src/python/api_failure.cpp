/*
 * Clears the pending Python error by printing it, then throws to unwind.
 */
#include "api_failure.hpp"

#include "io/internal_failure.hpp"
#include "py_ref.hpp"

namespace corvant::py {

void raise_api_failure(std::source_location where) {
    PyErr_Print();
    raise_internal_failure("Python API call failed", where);
}

}  // namespace corvant::py
