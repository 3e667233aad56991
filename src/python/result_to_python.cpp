#include "result_to_python.hpp"

#include <limits>

#include "call_boundary.hpp"

namespace corvant::py {

namespace {

template <class Item, class Convert>
OwnedRef build_list(std::vector<Item> items, Convert convert) {
    const std::size_t size = items.size();
    if (size > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
        internal_failure("list length does not fit Py_ssize_t");
    }
    OwnedRef list = steal_new(PyList_New(static_cast<Py_ssize_t>(size)));
    std::size_t stored = 0;
    for (const Item& item : items) {
        // On failure the slots not yet filled are empty: releasing the list skips them.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(stored), steal_new(convert(item)).release());
        ++stored;
    }
    if (stored != size) internal_failure("list was not filled to its length");
    return list;
}

OwnedRef field_to_python(auto& field, auto convert) {
    if (!field) return OwnedRef::new_ref(Py_None);
    OwnedRef list = build_list(std::move(*field), convert);
    field.reset();  // the native list is done with
    return list;
}

}  // namespace

OwnedRef result_to_python(MatchResult result) {
    OwnedRef tuple = steal_new(PyTuple_New(2));
    (void)PyTuple_SetItem(tuple.get(), 0, field_to_python(result.ids, [](std::uint64_t id) {
                                              return PyLong_FromUnsignedLongLong(id);
                                          }).release());
    (void)PyTuple_SetItem(tuple.get(), 1, field_to_python(result.values, [](double value) {
                                              return PyFloat_FromDouble(value);
                                          }).release());
    return tuple;
}

}  // namespace corvant::py
