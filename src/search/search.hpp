// The bounded subset-sum search: sizes 1..combos ascending, positions in
// lexicographic order, sums as left folds from +0.0, strict 1e-6 test.
#pragma once

#include <cstdint>
#include <span>

#include "num_entry.hpp"

namespace corvant {

// Lets the caller stop a trace-only stretch (sizes above n, which have no
// combination and can go on for an effectively unbounded time).
struct InterruptCheck {
    // Returns true when the search should stop; it then throws SearchInterrupted.
    bool (*should_stop)(void* context) = nullptr;
    void* context = nullptr;
};

// Thrown when an InterruptCheck asked the search to stop.
struct SearchInterrupted {};

// Number of trace lines between two interrupt checks.
inline constexpr std::uint64_t kTraceLinesPerInterruptCheck = 4096;

// The first passing combination in the fixed order. With `debug`, announces
// every size 1..combos through trace_attempt before trying it.
MatchResult find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos, bool debug,
                       InterruptCheck interrupt = {});

}  // namespace corvant
