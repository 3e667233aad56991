// The search written the plainest way, as the yardstick for the fuzzer: every
// combination in the fixed order, every sum recomputed as a left fold.
#pragma once

#include <cstdint>
#include <span>

#include "search/search_types.hpp"

namespace corvant::fuzz {

MatchResult reference_find_match(std::span<const NumEntry> nums, double target, std::uint64_t combos);

}  // namespace corvant::fuzz
