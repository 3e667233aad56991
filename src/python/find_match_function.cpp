// One call of find_match: bind, convert, search, build the result. This is the
// only file of the boundary that runs the search (and, through it, the trace
// lines); everything else here is about Python objects.
#include "find_match_function.hpp"

#include "arguments.hpp"
#include "call_boundary.hpp"
#include "io/trace_writer.hpp"
#include "result_to_python.hpp"
#include "search/search.hpp"

namespace corvant::py {

namespace {

constexpr CallSignature kSignature{"find_match", {"nums", "target", "combos", "debug"}};

// The trace line of each size, when `debug` is on.
void announce_size(void*, std::uint64_t k) { trace_attempt(k); }

// Lets Ctrl+C end the trace lines written for sizes that have no combination.
bool signal_pending(void*) noexcept { return PyErr_CheckSignals() != 0; }

// The search over the converted arguments, which it takes: the entries are
// released as soon as the search is done. A stop asked for by the signal check
// ends the call with what the signal handler raised.
Result<MatchResult> search(Arguments native) {
    try {
        const SearchHooks hooks{native.debug ? &announce_size : nullptr, &signal_pending, nullptr};
        return find_match(native.nums, native.target, native.combos, hooks);
    } catch (const SearchInterrupted&) {
        if (PyErr_Occurred()) return PyError::fetch_set();
        return internal_error(kGenericFailureMessage);
    }
}

Result<OwnedRef> call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentSlots slots{};
    if (Status bound = bind_arguments(kSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return std::move(bound.error());
    }
    Result<Arguments> arguments = convert_arguments(slots[0], slots[1], slots[2], slots[3]);
    if (!arguments.ok()) return std::move(arguments.error());
    Result<MatchResult> match = search(std::move(arguments.value()));
    if (!match.ok()) return std::move(match.error());
    return result_to_python(std::move(match.value()));
}

PyObject* find_match_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call_edge([&] { return call(args, nargs, kwnames); });
}

}  // namespace

const PyMethodDef find_match_definition = {
    "find_match",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&find_match_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "find_match(nums, target, combos, debug)\n--\n\n",
};

}  // namespace corvant::py
