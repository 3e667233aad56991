/*
 * Rewrites a conversion's TypeError to name its argument, normalizing first so that there is an
 * exception object to inspect.
 */
#include "argument_error.hpp"

#include "pending_error.hpp"
#include "text.hpp"

namespace corvant::py {

PyError argument_error(const char* name, PyError error) {
    if (!error.normalize()) return error;
    PyObject* inner = error.value();
    if (inner == nullptr || Py_TYPE(inner) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) return error;

    std::string message = std::string("argument '") + name + "': " + object_text(inner);
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    // A failure while building the replacement is returned in place of the original error.
    if (!text) return fetch_pending_error();
    PyRef outer = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, text.get()));
    if (!outer) return fetch_pending_error();
    // PyException_GetCause gives a new reference or NULL, and NULL leaves no cause.
    PyException_SetCause(outer.get(), PyException_GetCause(inner));  // steals the cause
    return PyError::from_triple(PyRef::new_reference(PyExc_TypeError), std::move(outer), PyRef());
}

}  // namespace corvant::py
