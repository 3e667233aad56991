/*
 * Sorts a call's arguments into one slot per parameter, storing the pointers without taking
 * references. Positional arguments fill the slots from the left, keywords are then matched to
 * parameter names by their UTF-8 bytes, and a last pass gathers the slots still NULL. The first
 * problem found ends the binding with an error, which can leave the slots partly filled.
 */
#include "bind_arguments.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"
#include "type_mismatch.hpp"

namespace corvant::py {

namespace {

PyError binding_error(const std::string& message) { return PyError::with_message(PyExc_TypeError, message); }

std::string prefix(const CallSignature& signature) { return std::string(signature.function_name) + "()"; }

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string join_names(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Two missing names a and b give "f() missing 2 required positional arguments: 'a' and 'b'"; a
// single name drops the plural s.
PyError missing_arguments_error(const CallSignature& signature, const std::vector<const char*>& missing) {
    std::string message = prefix(signature) + " missing " + std::to_string(missing.size()) + " required positional argument" +
                          (missing.size() == 1 ? "" : "s") + ": " + join_names(missing);
    return binding_error(message);
}

}  // namespace

std::optional<PyError> bind_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames, ArgumentSlots& slots) {
    const Py_ssize_t count = static_cast<Py_ssize_t>(signature.parameters.size());
    // Must come before the copy below, which indexes slots by position with no bound of its own.
    if (nargs > count) {
        return binding_error(prefix(signature) + " takes " + std::to_string(count) + " positional arguments but " +
                             std::to_string(nargs) + " were given");
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];

    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(name)) return type_mismatch_error(name, "PyString");
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
        if (utf8 == nullptr) PyErr_Clear();  // no UTF-8 text: it can name no parameter
        // The parameter count stands for no match, and a name without UTF-8 text keeps it.
        std::size_t match = signature.parameters.size();
        for (std::size_t j = 0; utf8 != nullptr && j < signature.parameters.size(); ++j) {
            if (std::string_view(utf8, static_cast<std::size_t>(size)) == signature.parameters[j]) {
                match = j;
                break;
            }
        }
        if (match == signature.parameters.size()) {
            return binding_error(prefix(signature) + " got an unexpected keyword argument '" + object_text(name) + "'");
        }
        // Filled by position or by an earlier keyword; the test relies on slots starting out NULL.
        if (slots[match] != nullptr) {
            return binding_error(prefix(signature) + " got multiple values for argument '" +
                                 std::string(utf8, static_cast<std::size_t>(size)) + "'");
        }
        // Keyword values follow the positional ones in args: with nargs = 2, the second keyword (k
        // = 1) takes args[3].
        slots[match] = args[nargs + k];
    }

    std::vector<const char*> missing;
    for (std::size_t j = 0; j < slots.size(); ++j) {
        if (slots[j] == nullptr) missing.push_back(signature.parameters[j]);
    }
    if (!missing.empty()) return missing_arguments_error(signature, missing);
    return std::nullopt;
}

}  // namespace corvant::py
