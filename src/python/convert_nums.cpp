// nums: a sequence (never a str) of (value, id) 2-tuples.
#include "io/internal_failure.hpp"
#include "convert_arguments.hpp"
#include "pending_error.hpp"
#include "type_mismatch.hpp"

namespace corvant::py {

namespace {

// Entries are 16 bytes: 2^59 of them would be more than can be addressed.
constexpr Py_ssize_t kMaxEntries = Py_ssize_t{1} << 59;

// The common entry, an exact 2-tuple of an exact float and an exact int
// below 2^60, read straight from the objects: the same result as the general
// conversion, and no Python code runs, so no reference needs to be held.
// Returns false for anything else (then the general conversion decides).
bool read_plain_entry(PyObject* item, NumEntry& entry) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && PyLong_SHIFT == 30
    if (!PyTuple_CheckExact(item) || PyTuple_GET_SIZE(item) != 2) return false;
    PyObject* value = PyTuple_GET_ITEM(item, 0);
    PyObject* id = PyTuple_GET_ITEM(item, 1);
    if (!PyFloat_CheckExact(value) || !PyLong_CheckExact(id)) return false;
    // Py_SIZE is the signed digit count; negative ints take the general path.
    const digit* digits = reinterpret_cast<PyLongObject*>(id)->ob_digit;
    switch (Py_SIZE(id)) {
        case 0: entry.id = 0; break;
        case 1: entry.id = digits[0]; break;
        case 2: entry.id = digits[0] | (static_cast<std::uint64_t>(digits[1]) << PyLong_SHIFT); break;
        default: return false;
    }
    entry.value = PyFloat_AS_DOUBLE(value);
    return true;
#else
    (void)item;
    (void)entry;
    return false;
#endif
}

// Converting a long sequence waits on memory: each pair is three objects
// spread over the heap. Ask for the pair objects a few items ahead, and for
// the value and id objects of nearer pairs (their tuples have arrived by then).
void prefetch_ahead(PyObject* const* items, Py_ssize_t i, Py_ssize_t size) {
    constexpr Py_ssize_t kPairsAhead = 16;
    constexpr Py_ssize_t kMembersAhead = 8;
    if (i + kPairsAhead < size) __builtin_prefetch(items[i + kPairsAhead]);
    if (i + kMembersAhead < size) {
        PyObject* pair = items[i + kMembersAhead];
        if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) {
            __builtin_prefetch(PyTuple_GET_ITEM(pair, 0));
            __builtin_prefetch(PyTuple_GET_ITEM(pair, 1));
        }
    }
}

// Appends the entry for `item`, or returns its error.
std::optional<PyError> append_entry(std::vector<NumEntry>& entries, PyObject* item) {
    NumEntry plain;
    if (read_plain_entry(item, plain)) {
        entries.push_back(plain);
        return std::nullopt;
    }
    Result<NumEntry> entry = convert_entry(item);
    if (!entry.ok()) return std::move(entry.error());
    entries.push_back(entry.value());
    return std::nullopt;
}

// Exact lists and tuples are walked by index exactly as their iterators would
// walk them (a list's length is read again before every item, since item
// conversion may run Python code that changes the list).
Result<std::vector<NumEntry>> convert_list(PyObject* list, std::vector<NumEntry> entries) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        prefetch_ahead(&PyList_GET_ITEM(list, 0), i, PyList_GET_SIZE(list));
        NumEntry plain;
        if (read_plain_entry(PyList_GET_ITEM(list, i), plain)) {
            entries.push_back(plain);
            continue;
        }
        PyRef item = PyRef::new_reference(PyList_GET_ITEM(list, i));
        if (auto error = append_entry(entries, item.get())) return std::move(*error);
    }
    return entries;
}

Result<std::vector<NumEntry>> convert_tuple(PyObject* tuple, std::vector<NumEntry> entries) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        prefetch_ahead(&PyTuple_GET_ITEM(tuple, 0), i, PyTuple_GET_SIZE(tuple));
        if (auto error = append_entry(entries, PyTuple_GET_ITEM(tuple, i))) return std::move(*error);
    }
    return entries;
}

Result<std::vector<NumEntry>> convert_iterable(PyObject* object, std::vector<NumEntry> entries) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(object));
    if (!iterator) return fetch_pending_error();
    for (;;) {
        PyRef item = PyRef::steal(PyIter_Next(iterator.get()));
        if (!item) {
            if (auto error = take_pending_error()) return std::move(*error);
            return entries;
        }
        if (auto error = append_entry(entries, item.get())) return std::move(*error);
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
        raise_internal_failure("capacity overflow");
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

}  // namespace corvant::py
