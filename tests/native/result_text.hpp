// Results, cases and trace text as readable text for test messages.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "search/search_types.hpp"

namespace corvant::testing {

// [a, b, ...] or None.
template <class T>
void put_list(std::ostream& out, const std::optional<std::vector<T>>& list) {
    // An absent list prints None and a present but empty one prints [], so a message tells the two
    // apart.
    if (!list) {
        out << "None";
        return;
    }
    out << '[';
    for (std::size_t i = 0; i < list->size(); ++i) out << (i ? ", " : "") << (*list)[i];
    out << ']';
}

inline std::string describe(const MatchResult& r) {
    std::ostringstream out;
    // Seventeen significant digits distinguish any two unequal finite doubles: 0.1 prints as
    // 0.10000000000000001. The setting stays on the stream, so put_list inherits it.
    out.precision(17);
    out << "ids=";
    put_list(out, r.ids);
    out << " values=";
    put_list(out, r.values);
    return out.str();
}

inline std::string describe(const std::vector<NumEntry>& nums, double target, std::uint64_t combos) {
    std::ostringstream out;
    out.precision(17);
    out << "target=" << target << " combos=" << combos << " nums=[";
    for (std::size_t i = 0; i < nums.size(); ++i) {
        // Value first, then id, the order in which the test tables brace-initialize an entry:
        // {1.0, 10} prints as (1, 10).
        out << (i ? ", " : "") << '(' << nums[i].value << ", " << nums[i].id << ')';
    }
    out << ']';
    return out.str();
}

// The expected trace text for sizes 1..last.
inline std::string trace_lines(std::uint64_t last) {
    std::string text;
    // Zero gives an empty string. The bound must be below the largest uint64, or k <= last would
    // never turn false.
    for (std::uint64_t k = 1; k <= last; ++k) text += "Attempting with " + std::to_string(k) + " combos\n";
    return text;
}

}  // namespace corvant::testing
