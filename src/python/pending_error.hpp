// Taking the interpreter's pending exception after a C-API call has failed.
#pragma once

#include <optional>

#include "py_error.hpp"

namespace corvant::py {

// The pending exception, or nothing when none is pending. An InternalError
// from Python code is not returned: it is resumed as an internal failure.
std::optional<PyError> take_pending_error();

// As take_pending_error(), for a call that signalled failure: when nothing is
// pending, the SystemError "attempted to fetch exception but none was set".
PyError fetch_pending_error();

}  // namespace corvant::py
