// PyInit_corvant: single-phase initialization, once per process.
#include <atomic>
#include <string>

#include "io/internal_failure.hpp"
#include "api_failure.hpp"
#include "failure_boundary.hpp"
#include "find_match_function.hpp"
#include "interned_names.hpp"
#include "pending_error.hpp"
#include "text.hpp"
#include "type_mismatch.hpp"

namespace corvant::py {

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "corvant",
    "Native extension module (C++) that finds which numbers add up to a total.",
    0,  // no per-module state; a re-import calls the entry again and is refused
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Set right after the first module object is made; never cleared.
std::atomic<bool> module_initialized{false};

PyRef new_string(const std::string& text) {
    PyRef string = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!string) raise_api_failure();
    return string;
}

PyObject* interned(PyObject* string) {
    if (string == nullptr) raise_api_failure();
    return string;
}

// "{type}: {str(value)}" of the pending error, which is cleared.
std::string describe_pending_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type), owned_value = PyRef::steal(value), owned_traceback = PyRef::steal(traceback);
    if (!owned_type) return "no error was set";
    std::string text = type_qualname(reinterpret_cast<PyTypeObject*>(owned_type.get())).value_or("<unknown error>");
    if (owned_value) text += ": " + object_text(owned_value.get());
    return text;
}

Result<PyRef> ensure_all_list(PyObject* module) {
    PyObject* all_name = interned(all_string());
    PyRef all = PyRef::steal(PyObject_GetAttr(module, all_name));
    if (all) {
        if (PyList_Check(all.get())) return all;
        return type_mismatch_error(all.get(), "PyList");
    }
    PyError error = fetch_pending_error();
    if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) return error;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) raise_api_failure();
    if (PyObject_SetAttr(module, all_name, list.get()) == -1) return fetch_pending_error();
    return list;
}

Status export_function(PyObject* module, PyObject* function) {
    PyRef name = PyRef::steal(PyObject_GetAttr(function, interned(name_string())));
    if (!name) return fetch_pending_error();
    if (!PyUnicode_Check(name.get())) return type_mismatch_error(name.get(), "PyString");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) return fetch_pending_error();
    const std::string text(utf8, static_cast<std::size_t>(size));

    Result<PyRef> all = ensure_all_list(module);
    if (!all.ok()) return std::move(all.error());
    if (PyList_Append(all.value().get(), new_string(text).get()) == -1) {
        raise_internal_failure("could not append __name__ to __all__: " + describe_pending_error());
    }
    if (PyObject_SetAttr(module, new_string(text).get(), function) == -1) return fetch_pending_error();
    return success();
}

Status populate_module(PyObject* module) {
    const char* module_name = PyModule_GetName(module);
    if (module_name == nullptr) return fetch_pending_error();
    PyRef name = new_string(module_name);
    // The function object points at its definition for as long as it lives.
    auto* definition = new PyMethodDef(find_match_definition);
    PyRef function = PyRef::steal(PyCMethod_New(definition, module, name.get(), nullptr));
    if (!function) return fetch_pending_error();
    return export_function(module, function.get());
}

Result<PyRef> initialize() {
    PyRef module = PyRef::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module) return fetch_pending_error();
    if (module_initialized.exchange(true, std::memory_order_seq_cst)) {
        return PyError::with_message(PyExc_ImportError,
                                     "corvant may be initialized only once per interpreter process");
    }
    Status populated = populate_module(module.get());
    if (!populated.ok()) return std::move(populated.error());
    return module;
}

}  // namespace

}  // namespace corvant::py

PyMODINIT_FUNC PyInit_corvant(void) {
    using namespace corvant::py;
    static_assert(PYTHON_API_VERSION == 1013, "built for the CPython 3.11 C API");
    Result<PyRef> outcome = run_protected<PyRef>([] { return initialize(); });
    if (outcome.ok()) return outcome.value().release();
    std::move(outcome.error()).restore();
    return nullptr;
}
