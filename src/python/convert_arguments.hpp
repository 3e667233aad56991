// From the four bound Python objects to the search's native inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "search/search_types.hpp"
#include "py_error.hpp"

namespace corvant::py {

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

}  // namespace corvant::py
