// From the search's MatchResult to the Python result tuple.
#pragma once

#include "py_ref.hpp"
#include "search/search_types.hpp"

namespace corvant::py {

// A new 2-tuple (list of ids, list of values), or (None, None) when nothing
// matched. An object that cannot be made is an internal failure ("Python API
// call failed"), after the interpreter's error has been printed.
OwnedRef result_to_python(MatchResult result);

}  // namespace corvant::py
