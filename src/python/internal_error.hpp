// InternalError: how unexpected native failures reach Python.
#pragma once

#include <optional>
#include <string>

#include "py_error.hpp"

namespace corvant::py {

// The process's InternalError type (borrowed), made on first need. NULL with
// the interpreter's error pending when it cannot be made; tried again later.
PyObject* internal_error_type() noexcept;

// The type if it has been made already, else NULL. Before it exists no
// instance of it can exist either.
PyObject* internal_error_type_if_made() noexcept;

// The error InternalError(message); if the type cannot be made, the error
// that prevented it (normally MemoryError).
PyError internal_error(const std::string& message);

// Continues an InternalError taken back from Python code as an internal
// failure of this call: two lines and the Python traceback on standard error,
// then InternalFailure with the taken exception's message.
[[noreturn]] void resume_internal_error(PyRef type, PyRef value, PyRef traceback);

}  // namespace corvant::py
