// The TypeError "'{type}' object cannot be converted to '{target}'".
#pragma once

#include "py_error.hpp"

namespace corvant::py {

PyError type_mismatch_error(PyObject* object, const char* target_name);

}  // namespace corvant::py
