/*
 * Empties the interpreter's error indicator into owned references and sorts what it finds into
 * nothing, an internal failure to resume, or a PyError value; fetch_pending_error turns the empty
 * case into a SystemError.
 */
#include "pending_error.hpp"

#include "internal_error.hpp"

namespace corvant::py {

std::optional<PyError> take_pending_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_value = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    if (!owned_type) return std::nullopt;
    PyObject* internal = internal_error_type_if_made();
    // Compared by identity: an exception of a derived type goes back to the caller as an ordinary
    // PyError.
    if (internal != nullptr && owned_type.get() == internal) {
        resume_internal_error(std::move(owned_type), std::move(owned_value), std::move(owned_traceback));
    }
    return PyError::from_triple(std::move(owned_type), std::move(owned_value), std::move(owned_traceback));
}

PyError fetch_pending_error() {
    if (auto error = take_pending_error()) return std::move(*error);
    return PyError::with_message(PyExc_SystemError, "attempted to fetch exception but none was set");
}

}  // namespace corvant::py
