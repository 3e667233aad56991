// Which kernels and which strategies each search variant means: one row each.
#include "search/search_variant.hpp"

#include <cstddef>
#include <iterator>
#include <stdexcept>

#include "search/kernels/tile_kernels.hpp"
#include "search/plan_choice.hpp"

namespace corvant {

namespace {

bool runs_everywhere() noexcept { return true; }

// The plan is a function, not a stored PlanChoice, so the kernel getters run when a plan is asked
// for and the table itself can stay constexpr.
struct VariantRow {
    SearchVariant variant;
    const char* name;
    bool (*supported)() noexcept;  // whether this build and this CPU run it
    PlanChoice (*plan)();
};

constexpr Use kPaid = Use::once_it_pays;
constexpr Use kForced = Use::always;

// One row per variant, in the order of the enum.
constexpr VariantRow kRows[] = {
    {SearchVariant::automatic, "automatic", runs_everywhere,
     [] {
         return PlanChoice{.kernels = &best_tile_kernels(),
                           .index = kPaid,
                           .bounds = kPaid,
                           .pair_tail = kPaid,
                           .pair_filter = kPaid,
                           .triple_tail = kPaid,
                           .lattice = kPaid,
                           .groups = kPaid,
                           .clusters = kPaid};
     }},
    {SearchVariant::scalar, "scalar", runs_everywhere, [] { return PlanChoice{.kernels = &scalar_tile_kernels()}; }},
    {SearchVariant::avx2, "avx2", avx2_kernels_supported, [] { return PlanChoice{.kernels = avx2_tile_kernels()}; }},
    {SearchVariant::avx512, "avx512", avx512_kernels_supported,
     [] { return PlanChoice{.kernels = avx512_tile_kernels()}; }},
    {SearchVariant::index, "index", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .index = kForced}; }},
    {SearchVariant::bounds, "bounds", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .bounds = kForced}; }},
    {SearchVariant::tail2, "tail2", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .bounds = kForced, .pair_tail = kForced}; }},
    {SearchVariant::tail3, "tail3", runs_everywhere,
     [] {
         return PlanChoice{
             .kernels = &best_tile_kernels(), .bounds = kForced, .pair_tail = kForced, .triple_tail = kForced};
     }},
    {SearchVariant::lattice, "lattice", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .lattice = kForced}; }},
    {SearchVariant::groups, "groups", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .groups = kForced}; }},
    {SearchVariant::filter2, "filter2", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .bounds = kForced, .pair_filter = kForced}; }},
    {SearchVariant::filter3, "filter3", runs_everywhere,
     [] {
         return PlanChoice{
             .kernels = &best_tile_kernels(), .bounds = kForced, .pair_filter = kForced, .triple_tail = kForced};
     }},
    {SearchVariant::clusters, "clusters", runs_everywhere,
     [] { return PlanChoice{.kernels = &best_tile_kernels(), .clusters = kForced}; }},
    // The pair filter serves only from about n = 4,640 on, the pair index
    // is sorted in two steps only beyond 2^19 pairs, and its bitmap is
    // refined only after 65,536 look-ups: these two take small lists down
    // those paths. The filter starts at 2^6 bits and is built again finer
    // whatever its occupancy, up to 2^16 bits (the last step cut short
    // there); the pair index is sorted in two steps and refined after its
    // first row with a look-up, so that both of its bitmaps answer in one
    // call.
    {SearchVariant::grown, "grown", runs_everywhere,
     [] {
         return PlanChoice{.kernels = &best_tile_kernels(),
                           .bounds = kForced,
                           .pair_filter = kForced,
                           .triple_tail = kForced,
                           .pair_filter_bits_log = 6,
                           .pair_filter_grow_occupancy = 0.0,
                           .pair_filter_grown_occupancy = 1.0,
                           .pair_filter_grown_bits_log = 16};
     }},
    {SearchVariant::refined, "refined", runs_everywhere,
     [] {
         return PlanChoice{.kernels = &best_tile_kernels(),
                           .bounds = kForced,
                           .pair_tail = kForced,
                           .triple_tail = kForced,
                           .tail_refine_lookups = 1,
                           .tail_refine_lane_work = 0,
                           .tail_two_step = true};
     }},
    // Value order from the first row of any length, never given up; rows
    // with more than four candidates go in position order, so both orders
    // answer in one call.
    {SearchVariant::heads, "heads", runs_everywhere,
     [] {
         return PlanChoice{
             .kernels = &best_tile_kernels(),
             .index = kForced,
             .head_order = {
                 .min_row = 1, .build_after = 0, .max_share = 1e300, .max_candidates = 4, .misses_to_give_up = 0}};
     }},
    // Runs pay only where values crowd: taken here whatever their count.
    {SearchVariant::runs, "runs", runs_everywhere,
     [] {
         return PlanChoice{.kernels = &best_tile_kernels(),
                           .bounds = kForced,
                           .pair_tail = kForced,
                           .triple_tail = kForced,
                           .tail_triple_runs = TailIndex::Options::Runs::always};
     }},
};

// Checks each row against both the list and its own index, because row_of uses the enum's number
// as the index. Swapping the scalar and avx2 rows, for example, would put number 2 at index 1 and
// stop the build. The sizes are compared first, so the loop can index both arrays by one count.
constexpr bool rows_in_enum_order() {
    if (std::size(kRows) != std::size(kAllSearchVariants)) return false;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].variant != kAllSearchVariants[i] || static_cast<std::size_t>(kRows[i].variant) != i) return false;
    }
    return true;
}
static_assert(rows_in_enum_order(), "one row per variant, in the order of the enum");

// The variant must be one of the enumerators: its number is the index (avx512 is 3, the fourth
// row), with no range check.
const VariantRow& row_of(SearchVariant variant) { return kRows[static_cast<std::size_t>(variant)]; }

}  // namespace

bool variant_supported(SearchVariant variant) noexcept { return row_of(variant).supported(); }

// The name is a string literal, so the pointer stays valid for the whole run.
const char* variant_name(SearchVariant variant) noexcept { return row_of(variant).name; }

// Support is tested before plan() is called, so the AVX2 and AVX-512 kernel getters in the table
// are reached only where their own test passed.
PlanChoice plan_for(SearchVariant variant) {
    if (!variant_supported(variant)) throw std::invalid_argument("search variant not supported here");
    return row_of(variant).plan();
}

}  // namespace corvant
