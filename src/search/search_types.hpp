// The search's input item and outcome: plain value types, no interpreter objects.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvant {

// One item to combine: `value` is summed, `id` is the caller's tag, returned unchanged.
struct NumEntry {
    double value;
    std::uint64_t id;
};

// Both lists present (same length, position order) on a match, both absent otherwise.
struct MatchResult {
    std::optional<std::vector<std::uint64_t>> ids;
    std::optional<std::vector<double>> values;

    bool matched() const noexcept { return ids.has_value(); }
};

// The fixed absolute tolerance: the double nearest to 10^-6.
inline constexpr double kTolerance = 1e-6;

}  // namespace corvant
