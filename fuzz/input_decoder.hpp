// Turns fuzzer bytes into one search case: entries, target and combos, with a
// bias towards the values where a search can go wrong (NaN, infinities, signed
// zeros, subnormals, duplicates, sums a few ulps inside or outside target±1e-6,
// invoice cents, 1e16 beside small values, magnitudes near the largest double),
// and in half the cases a ledger's shape: amounts on a decimal step with a few
// off it and targets on, off or at the edge of the lattice's windows; a few
// recurring amounts, repeated or each varied by a part of a cent; cents over
// a wide range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/search_types.hpp"

namespace corvant::fuzz {

struct SearchCase {
    std::vector<NumEntry> nums;  // ids are the positions, so results name positions
    double target = 0.0;
    std::uint64_t combos = 0;
};

// Largest number of entries a case has, and the most combinations one case
// may ask for (combos is lowered until the whole search fits).
inline constexpr std::size_t kMaxEntries = 64;
inline constexpr std::uint64_t kMaxCombinations = 300'000;

SearchCase decode_case(const std::uint8_t* data, std::size_t size);

}  // namespace corvant::fuzz
