/*
 * Builds the result tuple from the two fields of a MatchResult, each converted on its own by
 * field_to_python. Each new list or item goes through steal_new before use, and its reference then
 * passes to the container that holds it.
 */
#include "result_to_python.hpp"

#include "call_boundary.hpp"

namespace corvant::py {

namespace {

template <class Item, class Convert>
OwnedRef build_list(const std::vector<Item>& items, Convert convert) {
    // Made at full size because PyList_SET_ITEM stores by index without checks and does not
    // release a previous entry, which suits only a new list.
    OwnedRef list = steal_new(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // On failure the slots not yet filled are empty: releasing the list skips them.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), steal_new(convert(items[i])).release());
    }
    return list;
}

OwnedRef field_to_python(const auto& field, auto convert) {
    // An absent field gives None, while one that is present but empty gives an empty list.
    if (!field) return OwnedRef::new_ref(Py_None);
    return build_list(*field, convert);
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
