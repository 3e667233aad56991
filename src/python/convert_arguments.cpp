/*
 * Builds the search's native inputs by running one converter per argument and labelling a refusal
 * with the argument's name.
 */
#include "convert_arguments.hpp"

#include "argument_error.hpp"

namespace corvant::py {

Result<Arguments> convert_arguments(PyObject* nums, PyObject* target, PyObject* combos, PyObject* debug) {
    // Converters can run Python code such as __index__, so their order is visible to callers.
    Result<std::vector<NumEntry>> entries = convert_nums(nums);
    if (!entries.ok()) return argument_error("nums", std::move(entries.error()));
    Result<double> target_value = convert_double(target);
    if (!target_value.ok()) return argument_error("target", std::move(target_value.error()));
    Result<std::uint64_t> combos_value = convert_unsigned(combos);
    if (!combos_value.ok()) return argument_error("combos", std::move(combos_value.error()));
    Result<bool> debug_value = convert_bool(debug);
    if (!debug_value.ok()) return argument_error("debug", std::move(debug_value.error()));
    // Reached only when all four results hold values; the entries are moved to avoid copying the
    // vector.
    return Arguments{std::move(entries.value()), target_value.value(), combos_value.value(), debug_value.value()};
}

}  // namespace corvant::py
