// The find_match function as the interpreter sees it.
#pragma once

#include "py_ref.hpp"

namespace corvant::py {

// name "find_match", METH_FASTCALL | METH_KEYWORDS, text-signature doc.
extern const PyMethodDef find_match_definition;

}  // namespace corvant::py
