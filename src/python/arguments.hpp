// A call's arguments: binding the fast-call arguments to the four parameters,
// then converting the bound objects into the search's native inputs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "py_error.hpp"
#include "search/search_types.hpp"

namespace corvant::py {

// A function whose parameters are all required and may each be given by
// position or by keyword.
struct CallSignature {
    const char* function_name;
    std::array<const char*, 4> parameters;
};

// The bound arguments, borrowed from the interpreter for the call.
using ArgumentSlots = std::array<PyObject*, 4>;

// Fills `slots` (all NULL on entry), or fails with the binding TypeError.
Status bind_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      ArgumentSlots& slots);

struct Arguments {
    std::vector<NumEntry> nums;
    double target;
    std::uint64_t combos;
    bool debug;
};

// Converts nums, target, combos, debug in that order; the first refusal ends
// the conversion with its error (named after its argument where it applies).
Result<Arguments> convert_arguments(PyObject* nums, PyObject* target, PyObject* combos, PyObject* debug);

Result<std::vector<NumEntry>> convert_nums(PyObject* object);
Result<NumEntry> convert_entry(PyObject* item);
Result<double> convert_double(PyObject* object);
Result<std::uint64_t> convert_unsigned(PyObject* object);
Result<bool> convert_bool(PyObject* object);

// An error of exactly TypeError becomes a new TypeError "argument '{name}':
// {text}" that keeps the inner exception's cause (not the inner exception
// itself, nor its traceback). Every other error passes through unchanged.
PyError argument_error(const char* name, PyError error);

}  // namespace corvant::py
