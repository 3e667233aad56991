// nums: a sequence (never a str) of (value, id) 2-tuples.
#include "../search/internal_failure.hpp"
#include "convert_arguments.hpp"
#include "pending_error.hpp"
#include "type_mismatch.hpp"

namespace corvant::py {

namespace {

// Entries are 16 bytes: 2^59 of them would be more than can be addressed.
constexpr Py_ssize_t kMaxEntries = Py_ssize_t{1} << 59;

// Appends the entry for `item`, or returns its error.
std::optional<PyError> append_entry(std::vector<NumEntry>& entries, PyObject* item) {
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
        PyRef item = PyRef::new_reference(PyList_GET_ITEM(list, i));
        if (auto error = append_entry(entries, item.get())) return std::move(*error);
    }
    return entries;
}

Result<std::vector<NumEntry>> convert_tuple(PyObject* tuple, std::vector<NumEntry> entries) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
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
