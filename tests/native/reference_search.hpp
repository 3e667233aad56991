// A plain model of the search for comparisons, and bit-exact result helpers.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "search/search_types.hpp"

namespace corvant::testing {

// The obvious algorithm, kept deliberately naive: every combination in
// lexicographic order, every sum recomputed from scratch as a left fold from
// +0.0, strict |sum - target| < 1e-6.
inline MatchResult reference_find_match(const std::vector<NumEntry>& nums, double target,
                                        std::uint64_t combos) {
    const std::size_t n = nums.size();
    const std::size_t last_size = static_cast<std::size_t>(std::min<std::uint64_t>(combos, n));
    for (std::size_t k = 1; k <= last_size; ++k) {
        std::vector<std::size_t> p(k);
        for (std::size_t i = 0; i < k; ++i) p[i] = i;
        for (;;) {
            double sum = 0.0;
            for (std::size_t i = 0; i < k; ++i) sum += nums[p[i]].value;
            if (std::fabs(sum - target) < 1e-6) {
                MatchResult result{std::vector<std::uint64_t>{}, std::vector<double>{}};
                for (std::size_t i = 0; i < k; ++i) {
                    result.ids->push_back(nums[p[i]].id);
                    result.values->push_back(nums[p[i]].value);
                }
                return result;
            }
            std::size_t j = k;
            while (j > 0 && p[j - 1] == n - k + (j - 1)) --j;
            if (j == 0) break;
            ++p[j - 1];
            for (std::size_t i = j; i < k; ++i) p[i] = p[i - 1] + 1;
        }
    }
    return {};
}

// Equal presence, equal ids, and values equal as bit patterns (so -0.0 and
// +0.0 differ, and a NaN equals the same NaN).
inline bool same_result(const MatchResult& a, const MatchResult& b) {
    if (a.ids.has_value() != b.ids.has_value() || a.values.has_value() != b.values.has_value()) return false;
    if (a.ids && *a.ids != *b.ids) return false;
    if (a.values) {
        if (a.values->size() != b.values->size()) return false;
        for (std::size_t i = 0; i < a.values->size(); ++i) {
            if (std::bit_cast<std::uint64_t>((*a.values)[i]) != std::bit_cast<std::uint64_t>((*b.values)[i])) {
                return false;
            }
        }
    }
    return true;
}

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
