// Naming the argument whose conversion failed.
#pragma once

#include "py_error.hpp"

namespace corvant::py {

// An error of exactly TypeError becomes a new TypeError "argument '{name}':
// {text}" that keeps the inner exception's cause (not the inner exception
// itself, nor its traceback). Every other error passes through unchanged.
PyError argument_error(const char* name, PyError error);

}  // namespace corvant::py
