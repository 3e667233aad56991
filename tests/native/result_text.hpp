// Results, cases and trace text as readable text for test messages.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "search/search_types.hpp"

namespace corvant::testing {

inline std::string describe(const MatchResult& r) {
    std::ostringstream out;
    out.precision(17);
    out << "ids=";
    if (r.ids) {
        out << '[';
        for (std::size_t i = 0; i < r.ids->size(); ++i) out << (i ? ", " : "") << (*r.ids)[i];
        out << ']';
    } else {
        out << "None";
    }
    out << " values=";
    if (r.values) {
        out << '[';
        for (std::size_t i = 0; i < r.values->size(); ++i) out << (i ? ", " : "") << (*r.values)[i];
        out << ']';
    } else {
        out << "None";
    }
    return out.str();
}

inline std::string describe(const std::vector<NumEntry>& nums, double target, std::uint64_t combos) {
    std::ostringstream out;
    out.precision(17);
    out << "target=" << target << " combos=" << combos << " nums=[";
    for (std::size_t i = 0; i < nums.size(); ++i) {
        out << (i ? ", " : "") << '(' << nums[i].value << ", " << nums[i].id << ')';
    }
    out << ']';
    return out.str();
}

// The expected trace text for sizes 1..last.
inline std::string trace_lines(std::uint64_t last) {
    std::string text;
    for (std::uint64_t k = 1; k <= last; ++k) text += "Attempting with " + std::to_string(k) + " combos\n";
    return text;
}

}  // namespace corvant::testing
