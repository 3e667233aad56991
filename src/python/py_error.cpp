#include "py_error.hpp"

namespace corvant::py {

PyError PyError::with_message(PyObject* type, std::string message) {
    PyError error;
    error.type_ = PyRef::new_reference(type);
    error.message_ = std::move(message);
    error.has_message_ = true;
    return error;
}

PyError PyError::from_triple(PyRef type, PyRef value, PyRef traceback) noexcept {
    PyError error;
    error.type_ = std::move(type);
    error.value_ = std::move(value);
    error.traceback_ = std::move(traceback);
    return error;
}

PyError PyError::fetch_set() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    return from_triple(PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback));
}

PyError PyError::no_memory() noexcept {
    PyErr_NoMemory();
    return fetch_set();
}

bool PyError::normalize() {
    if (has_message_) {
        PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size())));
        PyRef instance = text ? PyRef::steal(PyObject_CallOneArg(type_.get(), text.get())) : PyRef();
        if (!instance) {
            *this = fetch_set();
            return false;
        }
        value_ = std::move(instance);
        has_message_ = false;
        message_.clear();
        return true;
    }
    PyObject* type = type_.release();
    PyObject* value = value_.release();
    PyObject* traceback = traceback_.release();
    PyErr_NormalizeException(&type, &value, &traceback);
    type_ = PyRef::steal(type);
    value_ = PyRef::steal(value);
    traceback_ = PyRef::steal(traceback);
    return true;
}

void PyError::restore() && noexcept {
    if (has_message_) {
        PyObject* text = PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size()));
        if (text == nullptr) return;  // MemoryError is pending instead
        PyErr_Restore(type_.release(), text, nullptr);
        return;
    }
    if (!type_) {
        // Never return NULL without an exception.
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return;
    }
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

}  // namespace corvant::py
