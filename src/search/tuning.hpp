// Every tuning constant of the search, in one place. None of them changes an
// answer (each strategy is exact on its own); they only decide which exact
// method runs where. "Measured" refers to benchmarks/bench.py (the Python
// cases) and benchmarks/kernel_bench.cpp (the same cases natively, per forced
// variant), run on an AVX-512 machine; the commit that set a value names the
// case it was tuned on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvant::tuning {

// ---- The planner's cost model (planner.cpp) ---------------------------------
// Work is counted in combinations the tiles try; the index's costs are
// expressed in the same unit.

// Fewer remaining positions than this go to the three-slot tile. Tuned with
// kernel_bench on the K=3 and K=4 cases (n=400, n=1500, n=100): beyond it
// the two-slot path with the index wins.
inline constexpr std::size_t kTripleTileRange = 128;

// Fewer remaining positions than this never go to the index: shorter rows are
// cheaper to scan than to look up. Tuned with kernel_bench on the K=2 and
// K=3 cases (commit "index for ranges of 40 positions and more").
inline constexpr std::size_t kIndexMinRange = 40;

// The index is built once this many combinations per entry were tried. Set to
// half the measured build cost (n=2000 and n=20000, K=2), which is two
// segments of heads: a match among the first heads never pays for the sort
// (the "early, 10 distinct" case), while a search that runs on does not first
// scan long rows that cost about as much as the build.
inline constexpr std::uint64_t kIndexBuildWorkPerEntry = 16;

// What the index costs in combinations the tiles try in the same time: a head
// passed over by the probe, and a full look-up. Estimated from kernel_bench
// timings of the forced `index` variant against the tiles on the K=2 cases.
inline constexpr std::uint64_t kProbeWork = 4;
inline constexpr std::uint64_t kLookupWork = 500;

// Once the index has spent this much and more than the tiles would have, the
// search goes back to the tiles for the rest of the call. Large enough that a
// few unlucky heads do not end a trial; chosen with the crowded-bucket inputs
// of the kernel tests (values that defeat the first guess).
inline constexpr std::uint64_t kIndexTrialWork = std::uint64_t{1} << 20;

// The index's bill is drawn up after this many full look-ups (and at the end
// of each run of heads): often enough to give up early, rarely enough to cost
// nothing measurable.
inline constexpr std::uint64_t kLookupsPerBill = 64;

// Lanes of the second-to-last slot per tile call while the index is not
// built, so that the build can come between two calls. Measured with
// kIndexBuildWorkPerEntry (commit "segments of 16 heads") on n=20000 K=2.
inline constexpr std::size_t kPairSegment = 16;

// ---- The AVX-512 three-slot tile (kernels/avx512_kernels.cpp) ---------------

// Positions covered by the tail triple list: the last rows are run as one
// flat loop over all their triples. Measured at n=30 K=6 (about 1.25x).
inline constexpr std::size_t kTailRange = 16;

// Positions remaining above which the tile runs blocks of 8 heads; below,
// rows of one head over the stored pair values. Measured at n=100 K=4 (no
// loss there) and n=30 K=6.
inline constexpr std::size_t kBlockRange = 48;

// ---- The last-slot index (last_slot_index.cpp) ------------------------------

// Buckets per value while the bucket table stays in the near caches, and
// beyond kNearCacheValues values. Tuned on the index build at n=2000 and
// n=20000 (commit "2 buckets per value for large inputs").
inline constexpr std::size_t kBucketsPerValueNear = 4;
inline constexpr std::size_t kBucketsPerValueFar = 2;
inline constexpr std::size_t kNearCacheValues = 8192;
inline constexpr std::size_t kMinBuckets = 16;

// A run that holds more distinct values than this goes to the exhaustive row
// instead (it would cost more look-ups than the scan). A judgement, checked
// on the dense-cluster inputs of the kernel tests.
inline constexpr std::size_t kMaxGroupsPerQuery = 8;

// Runs this short are scanned whole instead of bisected per equal value (a
// judgement: a short scan costs about one bisection).
inline constexpr std::size_t kScanWholeRun = 16;

// An insertion moving a value further than this sorts its bucket instead
// (a crowded bucket would make the insertion pass quadratic).
inline constexpr std::size_t kInsertionLimit = 32;

// ---- Storage kept between calls (search_scratch.cpp) ------------------------

// A thread keeps the storage of searches up to this many entries for its next
// search (small calls then allocate nothing); larger storage is given back.
inline constexpr std::size_t kKeptEntries = std::size_t{1} << 16;

}  // namespace corvant::tuning
