// The edge of a call: nothing native crosses into the interpreter.
//
// Ordinary errors travel as values (py_error.hpp). Only an unexpected internal
// failure unwinds, as a C++ exception, from where it happens to the one
// noexcept call edge (call_edge), which turns it into InternalError. Native
// code raises one with internal_failure() or, for a C-API call that had to
// make an object and returned NULL, with api_failure() / steal_new().
#pragma once

#include <cassert>
#include <source_location>
#include <string>
#include <string_view>

#include "py_error.hpp"

namespace corvant::py {

// The message of an internal failure that carries no text of its own.
inline constexpr char kGenericFailureMessage[] = "an internal failure occurred in corvant's native code";

// Writes the diagnostic line (message and place) to standard error, then
// unwinds to the call edge.
[[noreturn]] void internal_failure(const std::string& message,
                                   std::source_location where = std::source_location::current());

// A C-API call that had to make an object returned NULL: prints the pending
// error with PyErr_Print, then raises the internal failure "Python API call failed".
[[noreturn]] void api_failure(std::source_location where = std::source_location::current());

// Takes over the new reference that a C-API call made, or reports its failure
// through api_failure() when it returned NULL.
inline OwnedRef steal_new(PyObject* made, std::source_location where = std::source_location::current()) {
    if (made == nullptr) api_failure(where);
    return OwnedRef::steal(made);
}

// The error InternalError(message); if the type cannot be made, the error
// that prevented it (normally MemoryError).
PyError internal_error(std::string_view message);

// True for exactly the process's InternalError type. Before the type exists
// no instance of it can exist either, so this never makes it.
bool is_internal_error_type(PyObject* type) noexcept;

// Continues an InternalError taken back from Python code as an internal
// failure of this call: two lines and the Python traceback on standard error,
// then an internal failure with the taken exception's message.
[[noreturn]] void resume_internal_error(ErrorTriple taken);

namespace detail {
// The error for the exception being handled; called only inside a handler.
PyError error_from_current_exception() noexcept;
// Returns the result's reference, or sets the error and returns NULL; checks
// that an error is pending exactly when the result is NULL.
PyObject* finish_call(Result<OwnedRef>& outcome) noexcept;
}  // namespace detail

// Runs `work` (returning Result<OwnedRef>) and gives the interpreter what it
// expects of a C function: a new reference, or NULL with the exception set.
// An internal failure becomes InternalError(message); native memory
// exhaustion MemoryError; any other C++ exception InternalError with its text.
template <class Work>
PyObject* call_edge(Work&& work) noexcept {
    // The interpreter calls in with no exception pending; the work's errors
    // travel as values, and only finish_call sets one.
    assert(PyErr_Occurred() == nullptr);
    try {
        Result<OwnedRef> outcome = work();
        return detail::finish_call(outcome);
    } catch (...) {
        Result<OwnedRef> outcome = detail::error_from_current_exception();
        return detail::finish_call(outcome);
    }
}

}  // namespace corvant::py
