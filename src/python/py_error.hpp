// A Python exception held as a value until the very end of a call.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "py_ref.hpp"

namespace corvant::py {

class PyError {
public:
    // An exception type and a message, to be raised as type(message).
    static PyError with_message(PyObject* type, std::string message);
    // A (type, value, traceback) triple taken from the interpreter.
    static PyError from_triple(PyRef type, PyRef value, PyRef traceback) noexcept;
    // Takes the pending exception, which the caller knows to be set.
    static PyError fetch_set() noexcept;
    // MemoryError, as the interpreter raises it.
    static PyError no_memory() noexcept;

    PyError(PyError&&) noexcept = default;
    PyError& operator=(PyError&&) noexcept = default;

    // The exception's type (borrowed).
    PyObject* type() const noexcept { return type_.get(); }
    // Makes sure the error holds an exception instance (normalizing a fetched
    // triple, instantiating a type-and-message error). Returns false with the
    // error replaced by the one that the attempt raised.
    bool normalize();
    // The exception instance, after normalize() (borrowed).
    PyObject* value() const noexcept { return value_.get(); }

    // Sets the error as the interpreter's pending exception. If the message
    // text itself cannot be made, the interpreter's MemoryError is left pending.
    void restore() && noexcept;

private:
    PyError() = default;

    PyRef type_;
    PyRef value_;
    PyRef traceback_;
    std::string message_;
    bool has_message_ = false;  // type and message, no exception object yet
};

// Either a value or the Python exception to raise instead.
template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(PyError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    T& value() noexcept { return std::get<0>(state_); }
    PyError& error() noexcept { return std::get<1>(state_); }

private:
    std::variant<T, PyError> state_;
};

using Status = Result<std::monostate>;
inline Status success() { return Status(std::monostate{}); }

}  // namespace corvant::py
