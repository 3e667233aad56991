// Forcing one search method, for tests and fuzzing: every variant must give
// exactly the answer of the plain enumeration. find_match (search.hpp) uses
// `automatic`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "search/search.hpp"
#include "search/search_types.hpp"

namespace corvant {

// A new variant is a name here and in kAllSearchVariants, and one row of
// search_variant.cpp (its name, where it runs, its plan).
enum class SearchVariant {
    automatic,  // the planner's mix: tiles first, each index and the bounds once they pay
    scalar,     // portable tiles only
    avx2,       // AVX2 tiles only
    avx512,     // AVX-512 tiles only
    index,      // every last slot through the exact index
    bounds,     // bound pruning (the reach check and every prefix) over the tiles
    tail2,      // bounds, and the last three slots through the tail index of two slots
    tail3,      // bounds, and the last four slots through the tail index of three (size 3: two)
    lattice,    // the lattice test (every size and every prefix) over the tiles
    groups,     // equal values grouped: siblings of equal bits skipped, the walk descending wherever it can
    filter2,    // bounds, and the last three slots through the pair filter
    filter3,    // bounds, and the last four slots through the tail index of three over the pair filter
    clusters,   // the cluster test (every size and prefix it serves) over the tiles
    grown,      // filter3 with the pair filter's bitmap started small and always built again finer
    refined,    // tail3 with the pair index sorted in two steps and its bitmap refined after its first look-up
    heads,      // index with every pair row's heads in value order (few candidates a row: the rest in position order)
    runs,       // tail3 with the triple bitmap built over runs of values, from size 4
};

// Every variant, in the order of the enum.
inline constexpr SearchVariant kAllSearchVariants[] = {
    SearchVariant::automatic, SearchVariant::scalar, SearchVariant::avx2,    SearchVariant::avx512,
    SearchVariant::index,     SearchVariant::bounds, SearchVariant::tail2,   SearchVariant::tail3,
    SearchVariant::lattice,   SearchVariant::groups, SearchVariant::filter2, SearchVariant::filter3,
    SearchVariant::clusters,  SearchVariant::grown,  SearchVariant::refined, SearchVariant::heads,
    SearchVariant::runs};

// Whether this build and this CPU can run the variant.
bool variant_supported(SearchVariant variant) noexcept;
const char* variant_name(SearchVariant variant) noexcept;

// The first passing combination of size k (1 <= k <= values.size()) with
// the given variant; its positions go to positions[0..k).
bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions);

// The same with strategies from outside the plan (planner.hpp) asked before
// the planner's own: how a new strategy is tried on its own.
struct ExtraStrategies;
bool scan_size_with(SearchVariant variant, std::span<const double> values, std::size_t k, double target,
                    std::size_t* positions, const ExtraStrategies& extras);

// The kernels and the strategies behind a variant (plan_choice.hpp).
// Throws std::invalid_argument for a variant this build or CPU cannot run.
struct PlanChoice;
PlanChoice plan_for(SearchVariant variant);

// find_match with the given variant (same contract as find_match).
MatchResult find_match_with(SearchVariant variant, std::span<const NumEntry> nums, double target, std::uint64_t combos,
                            const SearchHooks& hooks = {});

// find_match with a plan of the caller's (tests: margins, memory caps and
// tail kernels of their own).
MatchResult find_match_planned(const PlanChoice& choice, std::span<const NumEntry> nums, double target,
                               std::uint64_t combos, const SearchHooks& hooks = {});

}  // namespace corvant
