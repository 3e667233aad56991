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

// ---- The planner's cost model (planner.hpp, cost_ledger.hpp) ---------------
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
// scan long rows that cost about as much as the build. The singles, tried in
// the copy of the values, are not counted: counted, the index came after
// one segment (as in the search before the planner), and calls whose match
// lies in the second took up to 2.5x as long (n=6000 K=2 #2 of bench.py's
// calls), while those whose match lies far beyond gained 5% to 7%.
inline constexpr std::uint64_t kIndexBuildWorkPerEntry = 16;

// What the index costs in combinations the tiles try in the same time: a head
// passed over by the probe, and a full look-up. Estimated from kernel_bench
// timings of the forced `index` variant against the tiles on the K=2 cases.
inline constexpr std::uint64_t kProbeWork = 4;
inline constexpr std::uint64_t kLookupWork = 500;

// What a head passed over by the index's probe costs in time, in the same
// unit, on the rows of a few hundred heads of sizes 3 to 5: about 1.7 ns
// (n=1000 K=4: 1.66e8 heads in 0.29 s), four times the long rows of K=2
// that kProbeWork compares with the tiles. The work done that decides when
// the skipping methods are built counts heads at this rate.
inline constexpr std::uint64_t kProbeTimeWork = 16;

// Once the index has spent this much and more than the tiles would have, the
// search goes back to the tiles for the rest of the call. Large enough that a
// few unlucky heads do not end a trial; chosen with the crowded-bucket inputs
// of the kernel tests (values that defeat the first guess).
inline constexpr std::uint64_t kIndexTrialWork = std::uint64_t{1} << 20;

// The index's bill is drawn up after this many full look-ups (and at the end
// of each run of heads): often enough to give up early, rarely enough to cost
// nothing measurable.
inline constexpr std::uint64_t kLookupsPerBill = 64;

// The index's pair rows in value order (heads_by_value.hpp): rows of at
// least kValueOrderMinRow heads, once kValueOrderBuildAfter heads a value
// have been probed in position order, for lists of up to
// kValueOrderMaxEntries values (the lists take about 100 bytes a value). A
// row is taken so when the heads to scan are at most kValueOrderMaxShare of
// its own and no more than kValueOrderCandidates of them need a look-up;
// after kValueOrderMissesToGiveUp rows in a row that were not, it is given
// up. A head scanned in value order costs what one in position order does.
inline constexpr std::size_t kValueOrderMinRow = 512;
inline constexpr std::uint64_t kValueOrderBuildAfter = 64;
inline constexpr std::size_t kValueOrderMaxEntries = std::size_t{1} << 16;
inline constexpr double kValueOrderMaxShare = 0.75;
inline constexpr std::size_t kValueOrderCandidates = 64;
inline constexpr std::size_t kValueOrderMissesToGiveUp = 1024;

// Lanes of the second-to-last slot per tile call while the index is not
// built, so that the build can come between two calls. Measured with
// kIndexBuildWorkPerEntry (commit "segments of 16 heads") on n=20000 K=2.
inline constexpr std::size_t kPairSegment = 16;

// No build but the last-slot index is due before the work done reaches
// this (each is asserted to wait at least so long, planner.cpp): the
// smallest threshold of the others is the bound tables' build cost. Until
// then the planner does not ask the others whether they fit or when they
// pay: small calls end first (the seeded calls of under a microsecond
// spent about a tenth of their time asking).
inline constexpr std::uint64_t kFirstPlanWork = 10'000;

// ---- The reach check (reach_check.hpp) --------------------------------------

// The first size the reach check is asked for: sizes of one and two cost
// O(n) and an index build of O(n log n), about what the check would, so a
// search that ends there does without it.
inline constexpr std::size_t kReachMinSize = 3;

// Values it keeps of each kind (smallest, largest, largest magnitudes): sizes
// up to this one are bounded by folds of the kept values, larger ones by
// multiples of the extreme value. A judgement: the invoice sizes (K up to
// 6) with room to spare, at the cost of a few compares a value. A search
// of sizes up to K < 8 keeps K of each: at n = 150, K = 3 the eight took
// about 6,600 instructions, most of them insertions, in calls of 40,000.
inline constexpr std::size_t kReachTracked = 8;

// Values of the sample that answers first (spread over the list): where its
// k smallest and k largest already reach past the target on both sides, the
// check cannot refuse the size, and the pass over every value is saved (a
// few hundred instructions against about 2,500 at n = 150, K = 3). A
// judgement: enough that a target inside the bulk of the sums is covered.
inline constexpr std::size_t kReachSample = 32;

// ---- The skipping methods: bound tables and tail indexes (planner.hpp) ------
// Each is built once the work done passes its build cost (ski rental: a
// search never spends more than about twice what the better of the two
// plans would). Build costs were measured on invoice data (cents, 1.00 to
// 5,000.00) with the AVX-512 kernels and turned into work units at the
// tiles' rate there: about 10 combinations a nanosecond (n=100 K=4, no
// match: 4.1 million combinations in 0.36 ms).

// Bound tables: about 0.6 us and 2 ns a value (n=60: 0.7 to 1.3 us, n=400:
// 1.4 to 2.5 us, n=2500: 4.8 to 6.1 us for K=3 to 6), measured when they
// took ten allocations; with four, n=25 K=5 took 0.47 us instead of 0.9 us
// (the constants kept: not re-measured over these sizes).
inline constexpr std::uint64_t kBoundsBuildWork = 10'000;
inline constexpr std::uint64_t kBoundsBuildWorkPerEntry = 20;
// They are built for sizes from this one on: a size of three has prefixes
// of one slot, which they rarely refuse (a target out of reach of a whole
// size is the reach check's, reach_check.hpp).
inline constexpr std::size_t kBoundsMinSize = 4;
// Larger tables are not built (their build would cost more than most
// searches that need them; sizes far above 6 with thousands of values).
inline constexpr std::size_t kBoundsMaxBytes = std::size_t{16} << 20;
// Rows the tables reserve room for: kBoundRowsPerSlot a slot and
// kBoundRowsReserved more, about what values in random order need (max_slots
// * ln(n) rows a list at most), so that the tables rarely grow.
inline constexpr std::size_t kBoundRowsPerSlot = 4;
inline constexpr std::size_t kBoundRowsReserved = 32;

// The pair tail index: a fixed part (about 1.1 us) and, sorted in one step
// (up to kTailDirectBuildTails pairs), about 1.7 ns a pair up to 30,000
// pairs and 2.8 ns at 250,000 to 500,000 (n=25: 1.6 us; n=150: 20 us;
// n=400: 0.17 ms; n=1000: 1.3 ms); in two steps about 3.8 ns (n=2000: 7.6
// ms). A native loop over TailIndex::build on invoice cents, its memory
// reused as in a Python process, fastest of 20 to 200.
inline constexpr std::uint64_t kPairTailBuildWork = 11'000;
inline constexpr std::uint64_t kPairTailBuildWorkPerPair = 20;
inline constexpr std::uint64_t kPairTailBuildWorkPerPairTwoStep = 38;

// Lists shorter than these get no pair index by the planner's choice (for
// searches of at most four, five, and six or more slots): the three-slot
// tile runs their rows as fast or faster. On no-match sizes (sub-cent
// amounts, the whole size searched: the index's best case), with it
// against without it: K = 5 0.87x, 0.94x, 1.04x at n = 22, 24, 26; K = 6
// 0.94x, 0.98x, 1.16x; K = 4, whose prefixes are few, 0.75x to 0.87x at n =
// 28 to 32, 1.00x at 36, 1.16x at 40. Each is the first n past the break-
// even. A native loop over find_match, two lists each, fastest of 2,000.
inline constexpr std::size_t kPairTailMinEntriesFourSlots = 36;
inline constexpr std::size_t kPairTailMinEntries = 26;
inline constexpr std::size_t kPairTailMinEntriesSixSlots = 25;

// The triple bitmap: its allocation and clearing (16 bits a triple, 2 MiB
// at most: up to about 100 us), then 1.3 to 2.2 ns a triple (n=40: 21 us;
// n=100: 0.2 ms; n=300: 6.7 ms; n=1000: 218 ms).
inline constexpr std::uint64_t kTripleTailBuildWork = 100'000;
inline constexpr std::uint64_t kTripleTailBuildWorkPerTriple = 14;

// The triple index serves sizes from this one on: below it, the prefixes of
// k - 3 slots are too few for its probe to beat the pair index's rows
// (measured at n=100 and n=300, K=4 and K=5).
inline constexpr std::size_t kTripleTailMinSize = 6;
// Where its build over runs costs at most 1 / kTripleRunsCheapShare of the
// lanes the pair index's rows take over a whole size 5 (values that crowd;
// kTripleRunsMinEntries values or more), it serves size 5 too: n rows of
// one slot and a triple beat the C(n, 2) rows of two.
inline constexpr double kTripleRunsCheapShare = 4.0;

// What a lane of a tail-index row costs in the tiles' unit (the probe and
// its share of look-ups; n=300 K=5: about 1.5 ns a lane).
inline constexpr std::uint64_t kTailLaneWork = 16;

// What the tail indexes' look-ups cost in the same unit: one look-up (its
// bucket range and search, about 30 ns), and each stored tail it tries (a
// fold and a test, about 3 ns). Estimates: on the invoice cases a look-up
// is rare (n=100 K=5: none in 1,611 lanes; lognormal amounts, n=1000 K=3:
// 603 look-ups and 5,531 tails tried in 998 lanes), so the bill is mostly
// lanes; it is there for values the keys cannot spread.
inline constexpr std::uint64_t kTailLookupWork = 300;
inline constexpr std::uint64_t kTailTryWork = 30;

// Once the tail indexes have spent this much, and more than the methods they
// replace would have, the search gives them up for the rest of the call.
inline constexpr std::uint64_t kTailTrialWork = std::uint64_t{1} << 21;

// ---- The tail index (tail_index.cpp) ----------------------------------------

// The planner gives the pair index up at once when a lane's range spans more
// fine keys than this (TailIndex::lane_keys): most lanes are then flagged
// and scan buckets. A judgement: cents up to 1e9 span well under one key,
// values of 1e16 with small offsets (the near-1e16 tests) thousands.
inline constexpr double kTailMaxLaneKeys = 64.0;

// Most memory the tail indexes of one call may hold (with the bound tables,
// the tile tables and the last-slot index, a call stays within 128 MiB up to
// n = 10,000 and K = 6). The pair index needs it from about n = 4,700 on;
// above, the pair filter takes its place.
inline constexpr std::size_t kTailMemoryCap = std::size_t{112} << 20;

// The planner builds the pair index while it takes at most this share of
// the cap (beyond, the pair filter): its build holds one partition more
// (twice the average where sums crowd the middle, invoice n=5,000), and
// the call's other tables share the 128 MiB. From about n = 4,640 on the
// pair filter serves (a peak of 111 MiB at n=4,950 with the pair index).
inline constexpr double kPairIndexCapShare = 7.0 / 8;

// The pair filter (a bitmap of pair keys, verified through a sorted index of
// the values) takes the pair index's place where that does not fit: its
// bitmap is written in one sweep a value over the values sorted, about 1.7 ns
// a pair (n=20,000: 0.33 s, fastest of 3 of the forced variant at K=3), and
// the sorted index adds about what the last-slot index costs.
inline constexpr std::uint64_t kPairFilterBuildWork = 100'000;
inline constexpr std::uint64_t kPairFilterBuildWorkPerPair = 15;
// Its bitmap is sized to the pairs as the pair index's is, up to 2^23 bits
// (1 MiB, in the second-level cache): at n=20,000 the build took 0.35 s
// with 2^23 bits, 0.5 s with 2^24 and 2^25; the cents of an invoice list
// still get 8 keys a cent.
inline constexpr unsigned kPairFilterMaxBitsLog = 23;
// A pair filter with more than this share of its bits set is built again
// 2^kPairFilterGrowthLog times finer, up to 2^kPairFilterMaxGrownBitsLog
// bits (16 MiB), where sums spread evenly would leave that finer bitmap
// at most kPairFilterMaxOccupancy full (up to about n = 13,600): amounts up
// to 1,000,000.00 with a fraction of a cent, n=5,000, fill 80% of 2^23 bits
// and about 9% of 2^27 (K=4, no match in sizes 1 to 3: 2.5 s before, 0.46 s
// with 2^27 bits), while at n=20,000 even signed amounts crowded in the
// middle fill 60% of 2^27 bits: no second build (it cost 0.6 s).
inline constexpr double kPairFilterGrowOccupancy = 1.0 / 4;
inline constexpr unsigned kPairFilterGrowthLog = 4;
inline constexpr unsigned kPairFilterMaxGrownBitsLog = 27;
// The planner refuses a pair filter with more than this share of its bits
// set: most lanes would then cost a row of look-ups (what the filter
// replaces) on top of the probe. A judgement; the forced variant keeps any.
inline constexpr double kPairFilterMaxOccupancy = 1.0 / 2;

// Occupancy bits a stored tail: fine enough that a prefix's range usually
// meets empty buckets, within [2^kTailMinBitsLog, 2^kTailMaxBitsLog] bits for
// pairs and [2^kTailMinTripleBitsLog, 2^kTailMaxTripleBitsLog] for triples;
// the pair bitmap stays in the second-level cache (512 KiB at most;
// measured on n=1,000 invoice data: 1 MiB made the probe about 1.5x
// slower). Small lists get small bitmaps: clearing 512 KiB for n=40 cost
// more than its search (triples: n=40 and 60, K=6, no match, 2.5x and 2x
// faster than with 2^22 bits; pairs: the pair index built just before a
// match, n=40 K=5 and n=60 K=4 1.25x to 1.4x faster with 16 bits a pair
// from 2^16 bits than with 2^22 bits always, no seeded call slower).
inline constexpr std::size_t kTailBitsPerTail = 16;
inline constexpr unsigned kTailMinBitsLog = 16, kTailMaxBitsLog = 22;
inline constexpr unsigned kTailMinTripleBitsLog = 14, kTailMaxTripleBitsLog = 24;

// A triple bitmap with more than this share of its bits set flags too many
// prefixes (each then costs a row of the pair index): the index is refused.
// Random reals at n=300 fill it (the pair index then serves).
inline constexpr double kTailMaxTripleOccupancy = 1.0 / 8;
// A triple bitmap too full, but with at most this share of its bits set,
// is built again 2^kTailTripleGrowthLog times finer, up to
// 2^kTailMaxGrownTripleBitsLog bits (16 MiB): sums on a lattice of cents
// spread over a wide range (credit notes: signed cents, n=1,000, K=6, no
// match, fill 15.6% of 2^24 bits and 1.9% of 2^27: over 60 s before, 2.5 s
// with the grown bitmap) leave free bits that finer keys keep apart, while
// sums that fill more than half of the bits (cents up to 1,000,000.00,
// n=1,000: 86%) would fill the finer bitmap too.
inline constexpr double kTailGrowTripleOccupancy = 1.0 / 2;

// The triple bitmap over runs of values (tail_index.hpp): runs at most
// kTripleRunKeys fine keys wide, taken where the triples of runs, each
// costing about kTripleRunCost triples of the sweep, are fewer than the
// triples. Lists shorter than kTripleRunsMinEntries are not glanced at:
// the planner counts the triples of a sweep (the build still takes runs
// where they pay).
inline constexpr double kTripleRunKeys = 2.0;
inline constexpr double kTripleRunCost = 4.0;
inline constexpr std::size_t kTripleRunsMinEntries = 1000;
// The glance that counts the runs (a sort: about 1 to 6 ns a value and
// its log2 n, fastest of 50 rounds at n = 256 to 20,000) is asked once
// the work done reaches this times n log2 n: at most about 1/16 of it.
inline constexpr double kTripleRunsGlanceWork = 1000.0;
inline constexpr unsigned kTailTripleGrowthLog = 3;
inline constexpr unsigned kTailMaxGrownTripleBitsLog = 27;

// The pair index's bitmap is built again 2^kTailRefineLog times finer (up to
// 2^kTailMaxRefinedBitsLog bits, 4 MiB), its pairs kept, once its look-ups
// (at least kTailRefineLookups) have cost more than its lanes: sums spread
// far wider than the list is long (0.01 to 1,000,000.00 with a fraction of
// a cent, n=1,000 to 2,000) leave about a tenth of 2^22 bits set, and the
// look-ups the bitmap lets through took most of the time. Built finer from
// the start it was 1.5x to 3x faster there, and up to 2x slower on calls
// whose answer comes before the lanes add up (the clearing and the probes
// out of the second-level cache): hence only once the look-ups show. The
// pair index grows so only while it takes at most kTailRefineCapShare of
// the tail indexes' cap, leaving the rest to a triple index.
inline constexpr unsigned kTailRefineLog = 3;
inline constexpr unsigned kTailMaxRefinedBitsLog = 25;
inline constexpr std::uint64_t kTailRefineLookups = 1 << 16;
inline constexpr double kTailRefineCapShare = 1.0 / 4;

// Up to this many pairs the pair index is sorted in one step, its keys
// computed once and kept (4 bytes a pair while it is built, 2 MiB at
// most): 1.7x faster than the two steps at n = 25 to 250 (about 1.8
// against 3.1 ns a pair, memory reused), 1.25x at n = 400 to 700, 1.1x at
// 1,000, the same at 1,400 and 1.5x slower at 2,000, where its scattered
// writes leave the second-level cache (one native build loop over
// TailIndex::build, invoice cents, fastest of 20 to 200).
inline constexpr std::size_t kTailDirectBuildTails = std::size_t{1} << 19;

// Tails per partition of the two-step build sort: a few hundred write
// streams, each partition sorted within the near caches (n=1000 build).
inline constexpr std::size_t kTailsPerPartition = 32768;
// And at least 2^kTailMinPartitionsLog partitions, so that the second step's
// buckets of a partition stay in the first-level cache for lists of a few
// hundred values (n=200 K=4, no match: one partition made the whole search
// 1.25x slower).
inline constexpr unsigned kTailMinPartitionsLog = 6;

// Stored pairs per coarse bucket (the unit a look-up scans), about: a
// judgement, fine enough that a look-up tries few tails, coarse enough that
// the bucket starts cost half a word a tail.
inline constexpr std::size_t kTailsPerCoarseBucket = 2;

// A look-up in the triple bitmap reads the bits of its key range only when
// the range spans at most this many fine keys; a wider range counts as
// occupied (a judgement: wider ranges are rare, and their bits mostly set).
inline constexpr std::uint32_t kTripleScanKeys = 64;

// ---- The lattice test (lattice_check.cpp, lattice_build.hpp) ----------------
// Its build costs about 3.7 ns a value on cents (n = 20,000: 73 us) and 1.2
// ns on values on no decimal step (a native loop over LatticeCheck::build,
// fastest of 50, on the shared machine).

// Its build cost in the planner's unit (10 a nanosecond), with room for
// the residue tables of a few off values.
inline constexpr std::uint64_t kLatticeBuildWork = 2'000;
inline constexpr std::uint64_t kLatticeBuildWorkPerEntry = 40;

// The work done after which a glance at the values (LatticeCheck::
// target_looks_off: about 120 ns on cents) decides whether it is built at
// once: a call that ends sooner pays nothing, and one that runs on pays at
// most 1/32 more for the glance.
inline constexpr std::uint64_t kLatticeGlanceWork = 40'000;

// Where the target does not look off the lattice (LatticeCheck::
// target_looks_off), the test rarely rules anything out (the values and
// the target on one lattice: only values off it give it a hold), so it is
// built only once the work done is this many times its cost: a match found
// just after the build then costs at most 1/32 more.
inline constexpr std::uint64_t kLatticeUnpromptedFactor = 32;

// A step is taken when at most this many finite values, and at most one in
// kLatticeOffShare, lie off it; each off value adds a row of residue sets
// (the table holds (off + 1) x (min(K, off) + 1) sets of kLatticeMaxResidues
// bits at most: 233 KiB at 64 off values and K = 6), and past a few dozen
// off values their residue sums of K = 6 fill the ring, so the test refuses
// nothing. The share keeps a short list of cents from taking the step of
// tenths (n = 60: some 54 values off it).
inline constexpr std::size_t kLatticeMaxOffValues = 64;
inline constexpr std::size_t kLatticeOffShare = 8;

// Sub-units a decimal step (R): an off value's residue is known to half a
// sub-unit, so six of them to 3/1024 of a step (a planted 0.5/6 cent is 85
// sub-units of a cent), and the test stays exact for values up to 2^40 /
// (1024 x 10^d x K) (1.8e7 at cents and K = 6); beyond, R is halved.
inline constexpr std::size_t kLatticeSubUnits = 1024;

// Most residues in the ring (g x R): a common divisor g of the on values
// (multiples of 5 cents) takes sub-units from R, never the ring's size.
inline constexpr std::size_t kLatticeMaxResidues = 4096;

// Values LatticeCheck::target_looks_off looks at to guess the step: enough
// that a list of cents rarely looks like whole tenths (one value in ten
// is), few enough to cost nothing beside the search (a few hundred ns).
inline constexpr std::size_t kLatticeSample = 32;

// ---- Equal values grouped (group_build.hpp, sibling_groups.hpp) -----------

// Lists shorter than this are never grouped by the planner's choice: their
// rows are short, and the tiles run them faster than a walk over children
// (a judgement).
inline constexpr std::size_t kGroupMinEntries = 256;

// The build refuses values that repeat less than this many times each on
// average (more than n / kGroupMinCount distinct): a prefix's children are
// then too many for the walk to beat the completions by much.
inline constexpr std::size_t kGroupMinCount = 8;

// Once built, a prefix is descended through (its children one per distinct
// value) rather than completed while at least D x kGroupDescendRatio
// positions are left after it.
inline constexpr std::size_t kGroupDescendRatio = 16;

// Its build: hashing the values' bits (about 1.6 ns a value) and the rows
// of first occurrences (D + 1 words a position, about 1.3 ns a word with
// their first touch): n = 5,000 and 20,000 with D = 20 took 0.14 and 0.65
// ms, about 30 ns a value (a native loop over SiblingGroups::build, fastest
// of 20, on the shared machine); more distinct values cost more (D = 100:
// about 70 ns a value).
inline constexpr std::uint64_t kGroupBuildWork = 20'000;
inline constexpr std::uint64_t kGroupBuildWorkPerEntry = 300;

// The work done after which a sample of kGroupSample values, spread over the
// list, is looked at (sorted: about 0.6 us): where at least one in
// kGroupSampleRepeats of them repeats another the rows are built at once
// (20 distinct values: about 45 of 64 repeat; up to about 128 distinct
// values show; invoice cents, almost none). Late enough that the glance
// costs at most about 1.5% of the work before it (at 40,000 it cost 5% of
// n=1,200 K=2 calls of invoice amounts).
inline constexpr std::uint64_t kGroupGlanceWork = 400'000;
inline constexpr std::size_t kGroupSample = 64;
inline constexpr std::size_t kGroupSampleRepeats = 4;

// Most memory the rows may take (n = 20,000: up to 200 distinct values;
// 5,000: up to 800). The planner leaves what they take out of the tail
// indexes' cap, so that a call stays within kTailMemoryCap and a few MiB.
// At 8 MiB, 200 distinct values among 20,000 (K = 4, an item missing) were
// not grouped and took 1.7 s.
inline constexpr std::size_t kGroupMaxBytes = std::size_t{16} << 20;

// ---- The AVX-512 three-slot tile (kernels/avx512_kernels.cpp) ---------------

// Positions covered by the tail triple list: the last rows are run as one
// flat loop over all their triples. Measured at n=30 K=6 (about 1.25x).
inline constexpr std::size_t kTailRange = 16;
static_assert(kTailRange <= 16, "the tail triples pick their heads from two vectors of 8");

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
// Rows of pairs probe the index once a pair of heads, where a last slot
// probes it once a head: once they have probed kValueOrderBuildAfter heads
// a value, they take an index of their own with kBucketsPerValueFine
// buckets a value (up to kFineBucketsMaxValues values), so that far fewer
// first guesses land in a bucket of two values or more and need a full
// look-up (wide sub-cent amounts, n = 20,000, K = 4: 0.78 s against 1.00 s).
// Not from the first build: at 8 a value the build costs 1.25x (an
// out-of-reach target at n = 1,000, which builds the index for size 2 only,
// took 1.1x as long).
inline constexpr std::size_t kBucketsPerValueFine = 8;
inline constexpr std::size_t kFineBucketsMaxValues = std::size_t{1} << 16;

// A run that holds more distinct values than this goes to the exhaustive row
// instead (it would cost more look-ups than the scan). A judgement, checked
// on the dense-cluster inputs of the kernel tests.
inline constexpr std::size_t kMaxGroupsPerQuery = 8;

// Runs this short are scanned whole instead of bisected per equal value (a
// judgement: a short scan costs about one bisection).
inline constexpr std::size_t kScanWholeRun = 16;

// Runs of equal values a look-up jumps over from its first guess before it
// bisects (a judgement: a few jumps cost less than a bisection, and wide
// runs of equal amounts are common).
inline constexpr std::size_t kRunJumps = 4;

// An insertion moving a value further than this sorts its bucket instead
// (a crowded bucket would make the insertion pass quadratic).
inline constexpr std::size_t kInsertionLimit = 32;

// ---- The cluster test (cluster_check.cpp, cluster_build.hpp) ----------------

// Its build cost in the planner's unit (10 a nanosecond): the sort of the
// values (about 10 ns a value) and the ranges by clusters, for three slots,
// growing about kClusterBuildGrowth times with each slot more (at most that
// from seven slots on, where the ranges merge). Measured on 20 clusters of
// near-equal amounts, n = 2,000 (one native call of ClusterCheck::build):
// 0.7 ms for four slots, 2.5 ms for five, 10 ms for six, 42 ms for seven,
// 77 ms for eight; whole calls of bench.py's recurring-sub shape (n = 1,000
// to 5,000, nearly all build, fastest of 5): 0.8 ms at K = 4, 1.7 ms at
// K = 5, 10 to 12 ms at K = 6.
inline constexpr std::uint64_t kClusterBuildWork = 2'000'000;
inline constexpr std::uint64_t kClusterBuildGrowth = 4;
inline constexpr std::uint64_t kClusterBuildWorkPerEntry = 100;

// Lists shorter than this are not worth a build of the planner's choice:
// their whole search costs less than the ranges.
inline constexpr std::size_t kClusterMinEntries = 256;

// The work done after which a glance at a sample (ClusterCheck::
// values_look_clustered, a sort of 64 values: about 330 ns at n = 1,000 to
// 20,000, fastest of 50 rounds of a native loop) decides whether it is built
// at once: a call that ends sooner pays nothing, one that runs on at most
// 1/300 more. After 10 us instead, seeded calls of about 25 us (n = 400,
// K = 4) ran 2% more instructions; the calls the test is for run for
// milliseconds to seconds without it.
inline constexpr std::uint64_t kClusterGlanceWork = 1'000'000;

// Where the values do not look clustered, the test rarely rules anything
// out, so it is built only once the work done is this many times its cost:
// a build refused or of no use then costs at most 1/32 more.
inline constexpr std::uint64_t kClusterUnpromptedFactor = 32;

// Values the glance samples, spread over the list; a gap between two of
// them, sorted, is close when at most 1 / kClusterCloseRatio of the mean
// spacing of the sample's middle half (uniform values: about one gap in 64;
// 20 recurring amounts varied by a cent: two gaps in three; of the ledger
// shapes of bench.py at n = 1,000 to 20,000, only those); the sample looks
// clustered when half its gaps are close or zero, and at least one in
// kClusterNearShare close but not zero (amounts that only repeat are
// grouped instead; 20 fees, half the entries varied by a part of a cent:
// about 33 close and 11 zero of 63).
inline constexpr std::size_t kClusterSample = 64;
inline constexpr double kClusterCloseRatio = 64.0;
inline constexpr std::size_t kClusterNearShare = 4;

// The same sample also guesses where the target lies in a gap of the sums
// (ClusterCheck::target_in_a_gap), for a size from kClusterGapMinSize on
// (the sizes the test serves). A judgement: the test itself decides; a
// guess wrong costs one build (n = 2,000: 0.1 ms; n = 20,000: 1.4 ms).
inline constexpr std::size_t kClusterGapMinSize = 3;

// Where the distinct values outnumber kClusterMaxCount, the values are cut
// where a gap is this many times the median gap (within a cluster of
// uniform draws, a gap that wide comes about once in e^44).
inline constexpr double kClusterGapRatio = 64.0;

// At most this many clusters, and ranges (16 bytes each: 4 MiB, and as much
// again while one cluster is added) over every number of slots, the most
// slots dropped first: past a few dozen clusters the ranges of six values
// fill the reach and multiply by the clusters at each step (20 clusters
// of near-equal amounts: 130,000 ranges up to six slots, 250,000 up to
// eight, in 10 and 77 ms).
inline constexpr std::size_t kClusterMaxCount = 64;
inline constexpr std::size_t kClusterMaxRanges = std::size_t{1} << 18;

// The planner keeps the test only where the ranges of three slots
// (ClusterCheck::cover) cover at most this share of their reach (a
// judgement: beyond, most prefixes leave the rest a target in some range,
// and asking costs more than it saves).
inline constexpr double kClusterMaxCover = 0.5;

// ---- Sizes above n (search.cpp) ---------------------------------------------

// Sizes announced between two questions whether to stop (SearchHooks::
// should_stop): a judgement, often enough that a stop is noticed within a
// few thousand lines, rarely enough that asking costs nothing beside
// writing them.
inline constexpr std::uint64_t kSizesPerStopCheck = 4096;

// ---- Storage kept between calls (search_scratch.cpp) ------------------------

// A thread keeps the storage of searches up to this many entries for its next
// search (small calls then allocate nothing); larger storage is given back.
inline constexpr std::size_t kKeptEntries = std::size_t{1} << 16;

}  // namespace corvant::tuning
