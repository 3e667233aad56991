// PyInit_corvant: the module is made once per process.
//
// On 3.11 the entry makes the module itself (single-phase initialization).
// From 3.12 an isolated sub-interpreter refuses a single-phase module only
// after its entry has returned it, which would have used up the process's one
// initialization for a module that is thrown away. There the entry returns a
// definition instead (multi-phase initialization) whose slots say that the
// module does not support such interpreters, so the interpreter refuses the
// import before anything is made, and the module is made in the creation
// slot by the same steps as on 3.11: the first import that gets a module
// object is the one that counts.
#include <atomic>
#include <source_location>
#include <string>
#include <string_view>

#include "call_boundary.hpp"
#include "find_match_function.hpp"
#include "text.hpp"

namespace corvant::py {

namespace {

// The module object's definition. It is made with the C API version this
// library was compiled against (PYTHON_API_VERSION), which the interpreter
// compares with its own and warns about when they differ.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "corvant",
    "Native extension module (C++) that finds which numbers add up to a total.",
    0,  // no per-module state; a re-import calls the entry again and is refused
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Set right after the first module object is made; never cleared.
std::atomic<bool> module_initialized{false};

PyObject* interned_or_fail(Name name, std::source_location where = std::source_location::current()) {
    BorrowedRef string = interned(name);
    if (!string) api_failure(where);
    return string.get();
}

OwnedRef str_or_fail(std::string_view text, std::source_location where = std::source_location::current()) {
    OwnedRef string = new_str(text);
    if (!string) api_failure(where);
    return string;
}

// "{type}: {str(value)}" of the pending error, which is cleared.
std::string describe_pending_error() {
    PyError error = PyError::fetch_set();
    if (error.type() == nullptr) return "no error was set";
    (void)error.normalize();  // a fetched error always normalizes in place
    std::string text = type_qualname(reinterpret_cast<PyTypeObject*>(error.type())).value_or("<unknown error>");
    if (error.value() != nullptr) text += ": " + object_text(error.value());
    return text;
}

Result<OwnedRef> ensure_all_list(PyObject* module) {
    PyObject* all_name = interned_or_fail(Name::all);
    OwnedRef all = OwnedRef::steal(PyObject_GetAttr(module, all_name));
    if (all) {
        if (PyList_Check(all.get())) return all;
        return type_mismatch_error(all.get(), "PyList");
    }
    PyError error = fetch_pending_error();
    if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) return error;
    OwnedRef list = steal_new(PyList_New(0));
    if (PyObject_SetAttr(module, all_name, list.get()) == -1) return fetch_pending_error();
    return list;
}

Status export_function(PyObject* module, PyObject* function) {
    OwnedRef name = OwnedRef::steal(PyObject_GetAttr(function, interned_or_fail(Name::name)));
    if (!name) return fetch_pending_error();
    if (!PyUnicode_Check(name.get())) return type_mismatch_error(name.get(), "PyString");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) return fetch_pending_error();
    const std::string text(utf8, static_cast<std::size_t>(size));

    Result<OwnedRef> all = ensure_all_list(module);
    if (!all.ok()) return std::move(all.error());
    if (PyList_Append(all.value().get(), str_or_fail(text).get()) == -1) {
        internal_failure("could not append __name__ to __all__: " + describe_pending_error());
    }
    if (PyObject_SetAttr(module, str_or_fail(text).get(), function) == -1) return fetch_pending_error();
    return {};
}

Status populate_module(PyObject* module) {
    const char* module_name = PyModule_GetName(module);
    if (module_name == nullptr) return fetch_pending_error();
    OwnedRef name = str_or_fail(module_name);
    // The function object points at its definition for as long as it lives.
    auto* definition = new PyMethodDef(find_match_definition);
    OwnedRef function = OwnedRef::steal(PyCMethod_New(definition, module, name.get(), nullptr));
    if (!function) return fetch_pending_error();
    return export_function(module, function.get());
}

// The module object just made (empty when making it failed): claims the
// process's one initialization, then fills the module.
Result<OwnedRef> initialize(OwnedRef module) {
    if (!module) return fetch_pending_error();
    if (module_initialized.exchange(true, std::memory_order_seq_cst)) {
        return PyError::with_message(PyExc_ImportError, "corvant may be initialized only once per interpreter process");
    }
    if (Status populated = populate_module(module.get()); !populated.ok()) return std::move(populated.error());
    return module;
}

#if PY_VERSION_HEX >= 0x030C0000
// Py_mod_create: runs only where the slots below allow the import.
PyObject* create_module(PyObject* spec, PyModuleDef*) {
    return call_edge([spec] {
        return initialize(OwnedRef::steal(PyModule_FromDefAndSpec2(&module_definition, spec, PYTHON_API_VERSION)));
    });
}

PyModuleDef_Slot import_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create_module)},
    // Legacy sub-interpreters still accept the module (the first import wins
    // there as anywhere); those that check their extensions refuse it.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#if PY_VERSION_HEX >= 0x030D0000
    // The module relies on the interpreter lock: a free-threaded build turns
    // the lock back on when it imports the module.
    {Py_mod_gil, Py_MOD_GIL_USED},
#endif
    {0, nullptr},
};

// What the entry returns from 3.12: only the slots. The module object, its
// docstring included, comes from module_definition.
PyModuleDef import_definition = {
    PyModuleDef_HEAD_INIT, "corvant", nullptr, 0, nullptr, import_slots, nullptr, nullptr, nullptr,
};
#endif

}  // namespace

}  // namespace corvant::py

PyMODINIT_FUNC PyInit_corvant(void) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyModuleDef_Init(&corvant::py::import_definition);
#else
    return corvant::py::call_edge([] {
        return corvant::py::initialize(
            corvant::py::OwnedRef::steal(PyModule_Create2(&corvant::py::module_definition, PYTHON_API_VERSION)));
    });
#endif
}
