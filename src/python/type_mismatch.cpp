#include "type_mismatch.hpp"

#include "text.hpp"

namespace corvant::py {

PyError type_mismatch_error(PyObject* object, const char* target_name) {
    // Hold the type: looking up its name may run Python code.
    PyRef type = PyRef::new_reference(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    std::string name = type_qualname(reinterpret_cast<PyTypeObject*>(type.get())).value_or("<failed to extract type name>");
    return PyError::with_message(PyExc_TypeError, "'" + name + "' object cannot be converted to '" + target_name + "'");
}

}  // namespace corvant::py
