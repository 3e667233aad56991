// Scanning every combination of one size for the first that passes.
//
// Positions are enumerated in lexicographic order with prefix sums kept as
// left folds; the trailing two or three slots go to a tile kernel (every
// candidate tried) or, once it pays, to the exact last-slot index.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "last_slot_index.hpp"
#include "match_window.hpp"
#include "search_types.hpp"
#include "tile_kernels.hpp"

namespace corvant {

// The pass test: |sum - target| < 1e-6, false for NaN.
inline bool within_tolerance(double sum, double target) noexcept {
    return std::fabs(sum - target) < kTolerance;
}

enum class IndexUse {
    never,   // tiles only
    hybrid,  // tiles first; the index once the work done passes its build cost
    always,  // every last slot through the index
};

struct ScanPolicy {
    const TileKernels* tiles;
    IndexUse index;
};

// Where the hybrid switches (exposed so that tests can sit on either side).
// Fewer remaining positions than this go to the three-slot tile.
inline constexpr std::size_t kTripleTileRange = 128;
// Fewer remaining positions than this never go to the index.
inline constexpr std::size_t kIndexMinRange = 40;
// The index is built once this many combinations per entry were tried
// (after two segments of heads, below): a match among the first heads never
// pays for the sort, while a search that runs on does not first scan long
// rows that cost about as much as the build.
inline constexpr std::uint64_t kIndexBuildWorkPerEntry = 16;
// What the index costs, in combinations the tiles try in the same time: a
// head passed over by the probe, and a full look-up. Once the index has
// spent kIndexTrialWork and more than the tiles would have, the search goes
// back to the tiles.
inline constexpr std::uint64_t kProbeWork = 4;
inline constexpr std::uint64_t kLookupWork = 500;
inline constexpr std::uint64_t kIndexTrialWork = std::uint64_t{1} << 20;
// The pair list keeps positions as 32-bit numbers.
inline constexpr std::size_t kMaxPairListEntries = 0xffffff00;
// Lanes of the second-to-last slot per tile call while the index is not built.
inline constexpr std::size_t kPairSegment = 16;

// Storage kept by a thread between searches, so that large buffers are not
// allocated for every call.
struct ScanWorkspace {
    std::vector<double> values;  // the values, then kValuePadding NaNs
    std::vector<std::uint32_t> pair_b, pair_c;
    std::vector<double> pair_b_value, pair_c_value;
    std::vector<std::size_t> tail_first;
    std::vector<std::int64_t> tail_a;
    std::vector<std::uint32_t> tail_b, tail_c;
    std::vector<double> tail_b_value, tail_c_value;
    std::vector<std::size_t> pair_first;
    LastSlotIndex index;

    // Keeps the storage of searches up to kKeptEntries entries for the next
    // search on this thread; larger storage is given back.
    static constexpr std::size_t kKeptEntries = std::size_t{1} << 16;
    void trim() noexcept;
};

ScanWorkspace& thread_scan_workspace();

// One search's state over all its sizes (the index, once built, serves them all).
class SizeScanner {
public:
    SizeScanner(std::span<const NumEntry> nums, double target, ScanPolicy policy, ScanWorkspace& workspace);
    SizeScanner(std::span<const double> values, double target, ScanPolicy policy, ScanWorkspace& workspace);

    // The first passing combination of size k (1 <= k <= n): writes its
    // positions to positions[0..k) and returns true.
    bool scan(std::size_t k, std::size_t* positions);

private:
    void prepare(double target);
    bool scan_three(double s, std::size_t f, std::size_t* out);
    bool scan_two(double s, std::size_t f, std::size_t* out);
    std::size_t last_slot(double s, std::size_t f);
    const PairList& pair_list();
    void count_work(std::uint64_t combinations);
    // Books index work on heads [from, to) with `lookups` full look-ups;
    // false when the index was given up for this search.
    bool index_pays(std::size_t from, std::size_t to, std::uint64_t lookups);
    void build_index();

    ScanWorkspace& ws_;
    ScanPolicy policy_;
    MatchWindow window_;
    const double* v_ = nullptr;
    std::size_t n_ = 0;
    bool index_ready_ = false;
    PairList pairs_;
    bool pairs_ready_ = false;
    std::uint64_t work_ = 0;
    std::uint64_t build_after_ = 0;
    std::uint64_t index_spent_ = 0, index_saved_ = 0;
};

}  // namespace corvant
