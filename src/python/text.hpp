// Turning Python objects into the UTF-8 text of messages.
#pragma once

#include <optional>
#include <string>

#include "py_ref.hpp"

namespace corvant::py {

// The UTF-8 text of a str. Lone surrogates, which have no UTF-8 form, come out
// as they would from encoding with "surrogatepass" and decoding leniently: one
// U+FFFD per ill-formed byte, so three per surrogate. Never fails.
std::string str_text(PyObject* str);

// The type's __qualname__, or nothing when the lookup raises, gives a non-str
// or has no UTF-8 text. The error raised along the way is discarded.
std::optional<std::string> type_qualname(PyTypeObject* type);

// str(object) as text. When str() fails, its error is reported with
// PyErr_WriteUnraisable and the text is "<unprintable {type} object>", or
// "<unprintable object>" when the type's name cannot be had either.
std::string object_text(PyObject* object);

}  // namespace corvant::py
