/*
 * Moves exceptions between the interpreter's error indicator and PyError values. An error has one
 * of two forms, told apart by has_message_: a triple, or a type and a message with no instance
 * yet. normalize() turns the second form into the first, and restore() gives up either one to the
 * interpreter.
 */
#include "py_error.hpp"

#include "call_boundary.hpp"
#include "text.hpp"

namespace corvant::py {

ErrorTriple fetch_error_triple() noexcept {
    PyObject *type, *value, *traceback;
    // PyErr_Fetch clears the indicator and gives its three references to the caller, so they are
    // stolen below without an increment.
    PyErr_Fetch(&type, &value, &traceback);
    return {OwnedRef::steal(type), OwnedRef::steal(value), OwnedRef::steal(traceback)};
}

PyError PyError::with_message(PyObject* type, std::string message) {
    PyError error;
    error.triple_.type = OwnedRef::new_ref(type);
    error.message_ = std::move(message);
    error.has_message_ = true;
    return error;
}

PyError PyError::from_triple(ErrorTriple triple) noexcept {
    PyError error;
    error.triple_ = std::move(triple);
    return error;
}

PyError PyError::no_memory() noexcept {
    // Set and fetched straight back, so the indicator is clear again on return.
    PyErr_NoMemory();
    return fetch_set();
}

bool PyError::normalize() {
    if (has_message_) {
        OwnedRef text = new_str(message_);
        // When the str could not be made, its error is already pending and the type is not called;
        // both failures then leave through fetch_set().
        OwnedRef instance = text ? OwnedRef::steal(PyObject_CallOneArg(type(), text.get())) : OwnedRef();
        if (!instance) {
            *this = fetch_set();
            return false;
        }
        triple_.value = std::move(instance);
        has_message_ = false;
        message_.clear();
        return true;
    }
    // PyErr_NormalizeException may replace the three pointers and settles the references of those
    // it drops. Ownership is therefore released first and taken back afterwards; keeping it would
    // release the old objects twice.
    PyObject* fetched_type = triple_.type.release();
    PyObject* fetched_value = triple_.value.release();
    PyObject* fetched_traceback = triple_.traceback.release();
    PyErr_NormalizeException(&fetched_type, &fetched_value, &fetched_traceback);
    triple_ = {OwnedRef::steal(fetched_type), OwnedRef::steal(fetched_value), OwnedRef::steal(fetched_traceback)};
    return true;
}

void PyError::restore() && noexcept {
    if (has_message_) {
        OwnedRef text = new_str(message_);
        if (!text) return;  // MemoryError is pending instead
        // The bare str is enough as the value: the interpreter makes type(text) from it when it
        // normalizes the exception.
        PyErr_Restore(triple_.type.release(), text.release(), nullptr);
        return;
    }
    if (!triple_.type) {
        // Never return NULL without an exception.
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return;
    }
    PyErr_Restore(triple_.type.release(), triple_.value.release(), triple_.traceback.release());
}

std::optional<PyError> take_pending_error() {
    ErrorTriple taken = fetch_error_triple();
    if (!taken.type) return std::nullopt;
    if (is_internal_error_type(taken.type.get())) resume_internal_error(std::move(taken));
    return PyError::from_triple(std::move(taken));
}

PyError fetch_pending_error() {
    if (auto error = take_pending_error()) return std::move(*error);
    return PyError::with_message(PyExc_SystemError, "attempted to fetch exception but none was set");
}

PyError type_mismatch_error(PyObject* object, const char* target_name) {
    // Hold the type: looking up its name may run Python code.
    OwnedRef type = OwnedRef::new_ref(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    std::string name =
        type_qualname(reinterpret_cast<PyTypeObject*>(type.get())).value_or("<failed to extract type name>");
    // An int with target_name "str" gives "'int' object cannot be converted to 'str'".
    return PyError::with_message(PyExc_TypeError, "'" + name + "' object cannot be converted to '" + target_name + "'");
}

}  // namespace corvant::py
