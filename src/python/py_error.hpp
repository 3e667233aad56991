// Errors are values: a Python exception travels back to the edge of the call
// as a PyError inside a Result, and is set as the interpreter's pending
// exception once, at the very end (PyError::restore, called by the call edge).
// Only unexpected internal failures unwind (call_boundary.hpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "py_ref.hpp"

namespace corvant::py {

// The (type, value, traceback) triple that PyErr_Fetch hands over.
struct ErrorTriple {
    OwnedRef type;
    OwnedRef value;
    OwnedRef traceback;
};

// Takes the interpreter's pending exception (all three empty when none is).
ErrorTriple fetch_error_triple() noexcept;

class PyError {
public:
    // An exception type and a message, to be raised as type(message).
    static PyError with_message(PyObject* type, std::string message);
    // A triple taken from the interpreter.
    static PyError from_triple(ErrorTriple triple) noexcept;
    // Takes the pending exception, which the caller knows to be set.
    static PyError fetch_set() noexcept { return from_triple(fetch_error_triple()); }
    // MemoryError, as the interpreter raises it.
    static PyError no_memory() noexcept;

    PyError(PyError&&) noexcept = default;
    PyError& operator=(PyError&&) noexcept = default;

    // The exception's type (borrowed).
    PyObject* type() const noexcept { return triple_.type.get(); }
    // Makes sure the error holds an exception instance (normalizing a fetched
    // triple, instantiating a type-and-message error). Returns false with the
    // error replaced by the one that the attempt raised.
    bool normalize();
    // The exception instance, after normalize() (borrowed).
    PyObject* value() const noexcept { return triple_.value.get(); }

    // Sets the error as the interpreter's pending exception. If the message
    // text itself cannot be made, the interpreter's MemoryError is left pending.
    void restore() && noexcept;

private:
    PyError() = default;

    ErrorTriple triple_;
    std::string message_;
    bool has_message_ = false;  // type and message, no exception object yet
};

// Either a value or the Python exception to raise instead. Result<void> is the
// outcome of a step that yields nothing.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(PyError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    T& value() noexcept { return std::get<0>(state_); }
    PyError& error() noexcept { return std::get<1>(state_); }

private:
    std::variant<T, PyError> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() noexcept = default;
    Result(PyError error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    PyError& error() noexcept { return *error_; }

private:
    std::optional<PyError> error_;
};

using Status = Result<void>;

// The pending exception, or nothing when none is pending. An InternalError
// from Python code is not returned: it is resumed as an internal failure.
std::optional<PyError> take_pending_error();

// As take_pending_error(), for a call that signalled failure: when nothing is
// pending, the SystemError "attempted to fetch exception but none was set".
PyError fetch_pending_error();

// The TypeError "'{type}' object cannot be converted to '{target}'".
PyError type_mismatch_error(PyObject* object, const char* target_name);

}  // namespace corvant::py
