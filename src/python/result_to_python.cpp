#include "result_to_python.hpp"

#include <limits>
#include <source_location>

#include "io/internal_failure.hpp"
#include "api_failure.hpp"

namespace corvant::py {

namespace {

template <class Item, class Convert>
PyRef build_list(std::vector<Item> items, Convert convert) {
    const std::size_t size = items.size();
    if (size > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
        raise_internal_failure("list length does not fit Py_ssize_t");
    }
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(size)));
    if (!list) raise_api_failure();
    std::size_t stored = 0;
    for (const Item& item : items) {
        PyObject* element = convert(item);
        if (element == nullptr) raise_api_failure();  // unfilled slots are skipped on release
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(stored), element);
        ++stored;
    }
    if (stored != size) raise_internal_failure("list was not filled to its length");
    return list;
}

PyRef field_to_python(auto& field, auto convert) {
    if (!field) return PyRef::new_reference(Py_None);
    PyRef list = build_list(std::move(*field), convert);
    field.reset();  // the native list is done with
    return list;
}

}  // namespace

PyRef result_to_python(MatchResult result) {
    PyRef tuple = PyRef::steal(PyTuple_New(2));
    if (!tuple) raise_api_failure();
    (void)PyTuple_SetItem(tuple.get(), 0,
                          field_to_python(result.ids, [](std::uint64_t id) { return PyLong_FromUnsignedLongLong(id); }).release());
    (void)PyTuple_SetItem(tuple.get(), 1,
                          field_to_python(result.values, [](double value) { return PyFloat_FromDouble(value); }).release());
    return tuple;
}

}  // namespace corvant::py
