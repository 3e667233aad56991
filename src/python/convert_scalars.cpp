// target, combos, debug and the two elements of an entry.
#include "convert_arguments.hpp"
#include "pending_error.hpp"
#include "type_mismatch.hpp"

namespace corvant::py {

Result<double> convert_double(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    double value = PyFloat_AsDouble(object);
    // -1.0 is also a legal value: it is a failure only with an error pending.
    if (value == -1.0) {
        if (auto error = take_pending_error()) return std::move(*error);
    }
    return value;
}

Result<std::uint64_t> convert_unsigned(PyObject* object) {
    // An exact int is its own index: skip the call and the reference.
    PyRef index = PyLong_CheckExact(object) ? PyRef::new_reference(object) : PyRef::steal(PyNumber_Index(object));
    if (!index) return fetch_pending_error();
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // All bits set is also a legal value: a failure only with an error pending.
    if (value == static_cast<unsigned long long>(-1)) {
        if (auto error = take_pending_error()) return std::move(*error);
    }
    return static_cast<std::uint64_t>(value);
}

Result<bool> convert_bool(PyObject* object) {
    if (Py_IS_TYPE(object, &PyBool_Type)) return object == Py_True;
    return type_mismatch_error(object, "PyBool");
}

}  // namespace corvant::py
