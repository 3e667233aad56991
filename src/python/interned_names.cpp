/*
 * Creates each attribute name on first use and caches it in a static pointer, which later calls
 * return without a new reference.
 */
#include "interned_names.hpp"

#include <cstring>

namespace corvant::py {

namespace {

// Only touched with the interpreter lock held.
PyObject* intern_once(PyObject*& slot, const char* text) noexcept {
    if (slot == nullptr) {
        PyObject* made = PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(std::strlen(text)));
        if (made == nullptr) return nullptr;
        // Interning may replace the pointer with an equal string that already exists, so the slot
        // is filled only afterwards.
        PyUnicode_InternInPlace(&made);
        slot = made;  // never released
    }
    return slot;
}

PyObject* qualname = nullptr;
PyObject* name = nullptr;
PyObject* all = nullptr;

}  // namespace

PyObject* qualname_string() noexcept { return intern_once(qualname, "__qualname__"); }
PyObject* name_string() noexcept { return intern_once(name, "__name__"); }
PyObject* all_string() noexcept { return intern_once(all, "__all__"); }

}  // namespace corvant::py
