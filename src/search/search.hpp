// The bounded subset-sum search: sizes 1..combos ascending, positions in
// lexicographic order, sums as left folds from +0.0, strict 1e-6 test.
//
// The search does no I/O of its own: the caller's hooks announce each size
// (the trace line) and may end a stretch of sizes that have no combination.
#pragma once

#include <cstdint>
#include <span>

#include "search/search_types.hpp"

namespace corvant {

struct SearchHooks {
    // Called once for each size k = 1..combos before that size is tried
    // (above n too); null for none. Whatever it throws ends the search and
    // passes to the caller.
    void (*before_size)(void* context, std::uint64_t k) = nullptr;
    // Asked after every tuning::kSizesPerStopCheck sizes above n (which have no
    // combination and can go on for an effectively unbounded time), never
    // while sizes up to n are searched; true ends the search with
    // SearchInterrupted. Null for never.
    bool (*should_stop)(void* context) = nullptr;
    void* context = nullptr;
};

// Thrown when SearchHooks::should_stop asked the search to stop.
struct SearchInterrupted {};

// The first passing combination in the fixed order.
MatchResult find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos,
                       const SearchHooks& hooks = {});

}  // namespace corvant
