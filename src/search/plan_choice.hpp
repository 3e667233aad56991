// What a search is told to use: the kernels, and for each strategy that must
// be built during a call, when. The search variants (search_variant.cpp) are
// rows of these; find_match uses the `automatic` row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/bound_tables.hpp"
#include "search/cluster_check.hpp"
#include "search/heads_by_value.hpp"
#include "search/kernels/tail_probe.hpp"
#include "search/kernels/tile_kernels.hpp"
#include "search/lattice_check.hpp"
#include "search/tail_index.hpp"
#include "search/tuning.hpp"

namespace corvant {

enum class Use : std::uint8_t {
    never,
    // Built once the work done passes its build cost (ski rental), never
    // where all the exhaustive work left costs less; a method on trial is
    // given up once it costs more than what it replaces.
    once_it_pays,
    // Built before the first size and used wherever it can be, never given
    // up: the forced variants that the tests and the fuzzer run.
    always,
};

struct PlanChoice {
    const TileKernels* kernels;
    Use index = Use::never;        // the last-slot index (always: every last slot through it)
    Use bounds = Use::never;       // the reach check and the bound tables
    Use pair_tail = Use::never;    // the tail index of two slots, for the last three
    Use pair_filter = Use::never;  // the pair filter (bitmap only, sorted values verify), for the last three
    Use triple_tail = Use::never;  // the tail index of three slots, for the last four (needs pair_tail or pair_filter)
    Use lattice = Use::never;      // the lattice test (always: every size and every prefix)
    Use groups = Use::never;    // equal values grouped (always: every size, descending wherever D positions are left)
    Use clusters = Use::never;  // the cluster test (always: every size and prefix it serves)
    // Test hooks: headroom over the error bounds (0 breaks exactness), the
    // tail indexes' memory, and their row kernels.
    double bound_margin = BoundTables::kDefaultMargin;
    double tail_margin = TailIndex::kDefaultMargin;
    double lattice_margin = LatticeCheck::kDefaultMargin;
    double cluster_margin = ClusterCheck::kDefaultMargin;
    std::size_t tail_memory_cap = tuning::kTailMemoryCap;
    TailKernel tail_kernel = TailKernel::automatic;
    // Test hooks that take small lists down the paths large ones take. The
    // pair filter's first bitmap (2^pair_filter_bits_log bits; 0: sized to
    // the pairs) and when it is built again finer (TailIndex::Options).
    unsigned pair_filter_bits_log = 0;
    double pair_filter_grow_occupancy = tuning::kPairFilterGrowOccupancy;
    double pair_filter_grown_occupancy = tuning::kPairFilterMaxOccupancy;
    unsigned pair_filter_grown_bits_log = tuning::kPairFilterMaxGrownBitsLog;
    // The pair index's bitmap is refined once it has made this many
    // look-ups, where they cost more than its lanes at this work a lane (0:
    // whatever they cost).
    std::uint64_t tail_refine_lookups = tuning::kTailRefineLookups;
    std::uint64_t tail_refine_lane_work = tuning::kTailLaneWork;
    // The pair index sorted in two steps whatever its size (lists of more
    // than kTailDirectBuildTails pairs; the same tables).
    bool tail_two_step = false;
    // The triple bitmap over runs of values: whatever their count (always)
    // or never, and each run's largest value taken as its least (false:
    // breaks exactness).
    TailIndex::Options::Runs tail_triple_runs = TailIndex::Options::Runs::automatic;
    bool tail_run_upper_ends = true;
    // When the last-slot index's pair rows take their heads in value order.
    HeadOrderOptions head_order{};
    // Low bits of each value left out when equal values are grouped (0: the
    // bits must be identical; anything else breaks exactness).
    unsigned group_ignored_bits = 0;
};

}  // namespace corvant
