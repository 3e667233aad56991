#include "find_match_function.hpp"

#include "io/trace_writer.hpp"
#include "search/search.hpp"
#include "bind_arguments.hpp"
#include "convert_arguments.hpp"
#include "failure_boundary.hpp"
#include "result_to_python.hpp"

namespace corvant::py {

namespace {

constexpr CallSignature kSignature{"find_match", {"nums", "target", "combos", "debug"}};

// The trace line of each size, when `debug` is on.
void announce_size(void*, std::uint64_t k) { trace_attempt(k); }

// Lets Ctrl+C end the trace lines written for sizes that have no combination.
bool signal_pending(void*) noexcept { return PyErr_CheckSignals() != 0; }

Result<PyRef> call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentSlots slots{};
    if (auto error = bind_arguments(kSignature, args, nargs, kwnames, slots)) return std::move(*error);
    Result<Arguments> arguments = convert_arguments(slots[0], slots[1], slots[2], slots[3]);
    if (!arguments.ok()) return std::move(arguments.error());
    MatchResult match;
    {
        Arguments native = std::move(arguments.value());
        const SearchHooks hooks{native.debug ? &announce_size : nullptr, &signal_pending, nullptr};
        match = find_match(native.nums, native.target, native.combos, hooks);
    }  // the entries are released as soon as the search is done
    return result_to_python(std::move(match));
}

PyObject* find_match_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    Result<PyRef> outcome = run_protected<PyRef>([&] { return call(args, nargs, kwnames); });
    if (outcome.ok()) return outcome.value().release();
    std::move(outcome.error()).restore();
    return nullptr;
}

}  // namespace

const PyMethodDef find_match_definition = {
    "find_match",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&find_match_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "find_match(nums, target, combos, debug)\n--\n\n",
};

}  // namespace corvant::py
