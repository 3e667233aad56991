// Text at the boundary: Python str objects from UTF-8, the UTF-8 text of
// Python objects for messages, and the attribute names made once per process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "py_ref.hpp"

namespace corvant::py {

// A new str holding `text` (UTF-8); empty with the interpreter's error pending
// when it cannot be made.
OwnedRef new_str(std::string_view text) noexcept;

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

// Interned attribute names, made on first use and kept for the whole process
// (only touched with the interpreter lock held). Empty, with the interpreter's
// error pending, when one cannot be made; it is tried again on the next use.
enum class Name { qualname, name, all };
BorrowedRef interned(Name name) noexcept;

}  // namespace corvant::py
