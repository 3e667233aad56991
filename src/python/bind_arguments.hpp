// Binding fast-call arguments (positional and keyword) to named parameters.
#pragma once

#include <array>
#include <optional>

#include "py_error.hpp"

namespace corvant::py {

// A function whose parameters are all required and may each be given by
// position or by keyword.
struct CallSignature {
    const char* function_name;
    std::array<const char*, 4> parameters;
};

using ArgumentSlots = std::array<PyObject*, 4>;

// Fills `slots` with borrowed arguments, or returns the binding TypeError.
std::optional<PyError> bind_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames, ArgumentSlots& slots);

}  // namespace corvant::py
