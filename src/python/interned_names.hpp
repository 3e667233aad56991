// Attribute names made once per process and kept for its whole life.
#pragma once

#include "py_ref.hpp"

namespace corvant::py {

// Each returns a borrowed interned str, or NULL with the interpreter's error
// pending when it cannot be made (it is tried again on the next use).
PyObject* qualname_string() noexcept;
PyObject* name_string() noexcept;
PyObject* all_string() noexcept;

}  // namespace corvant::py
