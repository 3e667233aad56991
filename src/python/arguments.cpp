#include "arguments.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "call_boundary.hpp"
#include "search/kernels/builtins.hpp"
#include "text.hpp"

namespace corvant::py {

// ------------------------------------------------------------------ binding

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

PyError missing_arguments_error(const CallSignature& signature, const std::vector<const char*>& missing) {
    std::string message = prefix(signature) + " missing " + std::to_string(missing.size()) +
                          " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                          join_names(missing);
    return binding_error(message);
}

}  // namespace

Status bind_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      ArgumentSlots& slots) {
    const Py_ssize_t count = static_cast<Py_ssize_t>(signature.parameters.size());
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
        if (slots[match] != nullptr) {
            return binding_error(prefix(signature) + " got multiple values for argument '" +
                                 std::string(utf8, static_cast<std::size_t>(size)) + "'");
        }
        slots[match] = args[nargs + k];
    }

    std::vector<const char*> missing;
    for (std::size_t j = 0; j < slots.size(); ++j) {
        if (slots[j] == nullptr) missing.push_back(signature.parameters[j]);
    }
    if (!missing.empty()) return missing_arguments_error(signature, missing);
    return {};
}

// --------------------------------------------------------------- conversion

Result<Arguments> convert_arguments(PyObject* nums, PyObject* target, PyObject* combos, PyObject* debug) {
    Result<std::vector<NumEntry>> entries = convert_nums(nums);
    if (!entries.ok()) return argument_error("nums", std::move(entries.error()));
    Result<double> target_value = convert_double(target);
    if (!target_value.ok()) return argument_error("target", std::move(target_value.error()));
    Result<std::uint64_t> combos_value = convert_unsigned(combos);
    if (!combos_value.ok()) return argument_error("combos", std::move(combos_value.error()));
    Result<bool> debug_value = convert_bool(debug);
    if (!debug_value.ok()) return argument_error("debug", std::move(debug_value.error()));
    return Arguments{std::move(entries.value()), target_value.value(), combos_value.value(), debug_value.value()};
}

namespace {

// Entries are 16 bytes: 2^59 of them would be more than can be addressed.
constexpr Py_ssize_t kMaxEntries = Py_ssize_t{1} << 59;

// The common entry is an exact 2-tuple of an exact float and an exact int.
// Neither runs Python code when read, so no reference needs to be held.
[[gnu::always_inline]] inline bool is_plain_pair(PyObject* item) {
    return PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2 && PyFloat_CheckExact(PyTuple_GET_ITEM(item, 0)) &&
           PyLong_CheckExact(PyTuple_GET_ITEM(item, 1));
}

// The value of an exact int that is not negative and below 2^63 (2^60 on
// 3.11), read without the general conversion's calls. Returns false for any
// other int, which the general conversion then reads or refuses.
[[gnu::always_inline]] inline bool read_plain_id(PyObject* id, std::uint64_t& value) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(id);
    if (PyUnstable_Long_IsCompact(number)) {
        const Py_ssize_t compact = PyUnstable_Long_CompactValue(number);
        if (compact < 0) return false;
        value = static_cast<std::uint64_t>(compact);
        return true;
    }
    // Raises nothing for an int: a value out of range only sets `overflow`.
    int overflow = 0;
    const long long wide = PyLong_AsLongLongAndOverflow(id, &overflow);
    if (overflow != 0 || wide < 0) return false;
    value = static_cast<std::uint64_t>(wide);
    return true;
#elif PyLong_SHIFT == 30
    // Py_SIZE is the signed digit count; negative ints take the general path.
    const digit* digits = reinterpret_cast<PyLongObject*>(id)->ob_digit;
    switch (Py_SIZE(id)) {
        case 0: value = 0; return true;
        case 1: value = digits[0]; return true;
        case 2: value = digits[0] | (static_cast<std::uint64_t>(digits[1]) << PyLong_SHIFT); return true;
        default: return false;
    }
#else
    (void)id;
    (void)value;
    return false;
#endif
}

// The entry of a plain pair with an id that read_plain_id reads: the same
// result as the general conversion. Returns false for anything else (then
// the general conversion decides). Inlined, with the two above, into each
// loop: as a call per item it cost 1.2x on converting a list on 3.12.
[[gnu::always_inline]] inline bool read_plain_entry(PyObject* item, NumEntry& entry) {
    if (!is_plain_pair(item) || !read_plain_id(PyTuple_GET_ITEM(item, 1), entry.id)) return false;
    entry.value = PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(item, 0));
    return true;
}

// The general conversion of one item. It may run Python code that drops the
// container's reference to the item, so it holds one of its own meanwhile.
Status append_converted(std::vector<NumEntry>& entries, PyObject* item) {
    OwnedRef held = OwnedRef::new_ref(item);
    Result<NumEntry> entry = convert_entry(held.get());
    if (!entry.ok()) return std::move(entry.error());
    entries.push_back(entry.value());
    return {};
}

// Appends the entry for `item`, or fails with its error. Inlined into each
// loop: a call per item costs a third of converting a plain list.
CORVANT_ALWAYS_INLINE Status append_entry(std::vector<NumEntry>& entries, PyObject* item) {
    NumEntry plain;
    if (read_plain_entry(item, plain)) {
        entries.push_back(plain);
        return {};
    }
    return append_converted(entries, item);
}

// Appends the entries of items[i], items[i + 1], ... while they are plain,
// up to `size`, and returns the index of the first item it did not take. No
// Python code runs meanwhile, so the items cannot change under it. The
// entries go through a block on the stack: written straight into the vector,
// whose end the general path also moves, each one was a load and a store
// more (1.06x the instructions of the loop).
Py_ssize_t append_plain_run(std::vector<NumEntry>& entries, PyObject* const* items, Py_ssize_t i, Py_ssize_t size) {
    constexpr Py_ssize_t kBlock = 64;
    NumEntry block[kBlock];
    while (i < size) {
        const Py_ssize_t end = std::min(size, i + kBlock);
        const Py_ssize_t first = i;
        while (i < end && read_plain_entry(items[i], block[i - first])) ++i;
        entries.insert(entries.end(), block, block + (i - first));
        if (i < end) break;
    }
    return i;
}

// Exact lists and tuples are walked by index exactly as their iterators would
// walk them: a list's items and length are read again after every item the
// general conversion takes, since it may run Python code that changes the list.
Result<std::vector<NumEntry>> convert_list(PyObject* list, std::vector<NumEntry> entries) {
    for (Py_ssize_t i = 0;; ++i) {
        i = append_plain_run(entries, reinterpret_cast<PyListObject*>(list)->ob_item, i, PyList_GET_SIZE(list));
        if (i >= PyList_GET_SIZE(list)) return entries;
        Status appended = append_converted(entries, PyList_GET_ITEM(list, i));
        if (!appended.ok()) return std::move(appended.error());
    }
}

Result<std::vector<NumEntry>> convert_tuple(PyObject* tuple, std::vector<NumEntry> entries) {
    for (Py_ssize_t i = 0;; ++i) {
        i = append_plain_run(entries, &PyTuple_GET_ITEM(tuple, 0), i, PyTuple_GET_SIZE(tuple));
        if (i >= PyTuple_GET_SIZE(tuple)) return entries;
        Status appended = append_converted(entries, PyTuple_GET_ITEM(tuple, i));
        if (!appended.ok()) return std::move(appended.error());
    }
}

Result<std::vector<NumEntry>> convert_iterable(PyObject* object, std::vector<NumEntry> entries) {
    OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(object));
    if (!iterator) return fetch_pending_error();
    for (;;) {
        OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()));
        if (!item) {
            if (auto error = take_pending_error()) return std::move(*error);
            return entries;
        }
        if (Status appended = append_entry(entries, item.get()); !appended.ok()) return std::move(appended.error());
    }
}

}  // namespace

Result<std::vector<NumEntry>> convert_nums(PyObject* object) {
    if (PyType_HasFeature(Py_TYPE(object), Py_TPFLAGS_UNICODE_SUBCLASS)) {
        return PyError::with_message(PyExc_TypeError, "a 'str' can't be extracted into a list");
    }
    if (!PySequence_Check(object)) return type_mismatch_error(object, "Sequence");

    // The reported size only sets the room reserved ahead; iteration decides.
    std::vector<NumEntry> entries;
    Py_ssize_t size = PySequence_Size(object);
    if (size == -1) {
        (void)take_pending_error();  // discarded (an InternalError is still resumed)
    } else if (size >= kMaxEntries) {
        internal_failure("capacity overflow");
    } else {
        entries.reserve(static_cast<std::size_t>(size));
    }

    if (PyList_CheckExact(object)) return convert_list(object, std::move(entries));
    if (PyTuple_CheckExact(object)) return convert_tuple(object, std::move(entries));
    return convert_iterable(object, std::move(entries));
}

Result<NumEntry> convert_entry(PyObject* item) {
    if (!PyTuple_Check(item)) return type_mismatch_error(item, "PyTuple");
    const Py_ssize_t size = PyTuple_GET_SIZE(item);
    if (size != 2) {
        return PyError::with_message(PyExc_ValueError,
                                     "expected tuple of length 2, but got tuple of length " + std::to_string(size));
    }
    Result<double> value = convert_double(PyTuple_GET_ITEM(item, 0));
    if (!value.ok()) return std::move(value.error());
    Result<std::uint64_t> id = convert_unsigned(PyTuple_GET_ITEM(item, 1));
    if (!id.ok()) return std::move(id.error());
    return NumEntry{value.value(), id.value()};
}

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
    OwnedRef index;
    if (!PyLong_CheckExact(object)) {
        index = OwnedRef::steal(PyNumber_Index(object));
        if (!index) return fetch_pending_error();
        object = index.get();
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(object);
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

// ------------------------------------------------------------ argument names

PyError argument_error(const char* name, PyError error) {
    if (!error.normalize()) return error;
    PyObject* inner = error.value();
    if (inner == nullptr || Py_TYPE(inner) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) return error;

    PyError outer =
        PyError::with_message(PyExc_TypeError, std::string("argument '") + name + "': " + object_text(inner));
    if (!outer.normalize()) return outer;
    PyException_SetCause(outer.value(), PyException_GetCause(inner));  // steals the cause
    return outer;
}

}  // namespace corvant::py
