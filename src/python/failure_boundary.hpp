// The edge of a call: nothing native crosses into the interpreter.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "io/internal_failure.hpp"
#include "search/search.hpp"
#include "internal_error.hpp"
#include "py_error.hpp"

namespace corvant::py {

namespace detail {

enum class Failure { none, internal, interrupted, no_memory, foreign, unknown };

// Writes the diagnostic line for a foreign exception that reached the edge.
void report_foreign_exception(const std::string& message) noexcept;

inline constexpr char kGenericMessage[] = "an internal failure occurred in corvant's native code";

}  // namespace detail

// Runs `work` (which returns Result<T>) and passes its outcome on. An internal
// failure becomes InternalError(message); native memory exhaustion becomes
// MemoryError; a stop requested by the interrupt check raises what the signal
// handler raised; any other C++ exception becomes InternalError with its text.
template <class T, class Work>
Result<T> run_protected(Work&& work) noexcept {
    detail::Failure failure = detail::Failure::none;
    std::string message;
    try {
        return work();
    } catch (const InternalFailure& error) {
        failure = detail::Failure::internal;
        try { message = error.what(); } catch (...) { failure = detail::Failure::no_memory; }
    } catch (const SearchInterrupted&) {
        failure = detail::Failure::interrupted;
    } catch (const std::bad_alloc&) {
        failure = detail::Failure::no_memory;
    } catch (const std::exception& error) {
        failure = detail::Failure::foreign;
        try { message = error.what(); } catch (...) { failure = detail::Failure::no_memory; }
    } catch (...) {
        failure = detail::Failure::unknown;
    }
    try {
        switch (failure) {
            case detail::Failure::interrupted:
                if (PyErr_Occurred()) return PyError::fetch_set();
                return internal_error(detail::kGenericMessage);
            case detail::Failure::no_memory:
                return PyError::no_memory();
            case detail::Failure::foreign:
                detail::report_foreign_exception(message);
                return internal_error(message.empty() ? std::string(detail::kGenericMessage) : message);
            case detail::Failure::unknown:
                detail::report_foreign_exception(detail::kGenericMessage);
                return internal_error(detail::kGenericMessage);
            default:
                return internal_error(message.empty() ? std::string(detail::kGenericMessage) : message);
        }
    } catch (...) {
        return PyError::no_memory();  // only allocating the message can fail here
    }
}

}  // namespace corvant::py
