// A meet-in-the-middle index over the last b slots (b = 2 or 3) of a
// combination: for a prefix with partial sum S whose last position is q, the
// lexicographically smallest tail p1 < ... < pb, p1 > q, whose literal fold
// fold(S; v[p1], ..., v[pb]) passes, found without trying every tail.
//
// Why it returns exactly the tail the ordered enumeration would. Every tail
// of b finite values (a tail that holds a non-finite value never passes: a
// fold that meets NaN or +-inf stays non-finite) is stored with its key
// t = fold(0; a1..ab); the buckets are a monotone function key(x) =
// clamp((x - low) * scale) of a double x (IEEE subtraction and
// multiplication by a positive double are monotone, so are the clamps and
// truncation). Let A = the real sum of the b largest finite magnitudes, u =
// 2^-53, g_r = r u / (1 - r u). For a finite S and a passing tail,
// lo <= F = fold(S; a) <= hi and, by the fold bound (no underflow term for
// additions), |F - (S + sum a)| <= g_b (|S| + A) and |t - sum a| <= g_b A, so
//     lo - S - g_b (|S| + 2A) <= t <= hi - S + g_b (|S| + 2A)   (reals).
// The probe computes xlo = fl(fl(lo - D) - S) and xhi = fl(fl(hi + D) - S),
// where D = fl(fl(c1 |S|) + c2) with
//     c1 = fl(margin * g_(b+3)),
//     c2 = fl(fl(c1 * fl(fl(2 A' + |lo|) + |hi|)) + fl(margin * 2^-1060)),
// A' the computed fold of the b largest finite magnitudes. A' is a fold of
// non-negative terms, so A' >= A (1 - g_b): like each rounding in D, a
// relative shortfall of O(u). The two roundings of xlo move it by at most
// 2.01 u (|lo| + |S| + D) in reals, so xlo <= lo - S - g_b (|S| + 2A) needs
//     D (1 - 2.01 u) >= b u (1 + O(u)) (|S| + 2A) + 2.01 u (|lo| + |S|).
// With margin >= 1, D >= (b + 3) u (1 - O(u)) (|S| + 2A + |lo| + |hi|),
// which exceeds that by at least 0.99 u |S| + 6 u A + (b + 0.99) u |lo|
// less O(u^2) terms, so it holds; the default margin 2 leaves headroom.
// The one product that can underflow is c1 |S| for a tiny |S|, and its
// absolute error (at most 2^-1075) no relative slack covers: the term
// margin * 2^-1060 covers it outright, so the argument does not lean on the
// window's width, and widens no range by a key. Symmetrically xhi >= t's
// upper bound, so xlo <= t <= xhi, and by monotonicity key(xlo) <= key(t) <=
// key(xhi). Every passing tail sits in a bucket of [key(xlo), key(xhi)]: a
// lane whose buckets are empty (bitmap) has none. Otherwise, for b = 2,
// every stored tail of those buckets with p1 > q is tried with the literal
// fold and the exact pass test (MatchWindow::passes); tails sit in each
// bucket in lexicographic order, so the first that passes is that bucket's
// smallest, and the smallest over the buckets is the answer. For b = 3 the
// index is a bitmap only (the bound on |t - sum a| holds for any order of
// the additions, so it is built over the values sorted); a lane with a set
// bit in range asks the pair index for the first p1 >= first free position
// whose S + v[p1] has a passing pair after p1: that is exact by the b = 2
// argument, and the first such p1 with its smallest pair is the smallest
// passing triple. All quantities stay finite only when every sum is in
// range: the index is built only when 8 * (sum of the K largest finite
// magnitudes) is finite and margin <= kMaxMargin, and a partial sum larger
// than any fold of K values can be is answered by trying every tail. (A
// window beyond the reach of any fold may overflow lo - S to +-inf;
// rounding stays monotone there, and no tail can pass anyway, so the
// literal test refuses whatever is tried.)
//
// The pair filter (b = 2 with a PairFinder): the same keys, bitmap only,
// for lists whose pairs are too many to store. A pair's key is that of
// fl(a1 + a2), and IEEE addition is commutative, so the bitmap is built
// over the values sorted (each row of keys then ascends: a sweep) and holds
// exactly the keys of every pair of finite values. A lane with no set bit
// in its range has no passing pair by the argument above; a lane with one
// asks the finder for the smallest pair (p1, p2), p1 >= first free
// position, whose literal fold passes (sorted_pairs.hpp: the last-slot
// index over the heads in order, exact by its own argument). The filter
// only skips lanes that cannot pass, so the answer is the finder's, which
// is the ordered enumeration's.
//
// The triple bitmap over runs (values that crowd: round amounts with a part
// of a cent, a few fees that recur). The values sorted are cut into runs of
// consecutive values, run r from its least value m_r to its largest M_r.
// For any sorted triple a1 <= a2 <= a3 of runs r1 <= r2 <= r3, IEEE
// addition is monotone in each operand, so fl(fl(m_r1 + m_r2) + m_r3) <=
// fl(fl(a1 + a2) + a3) <= fl(fl(M_r1 + M_r2) + M_r3), and the key map is
// monotone: setting every key from that of the first to that of the last,
// for every r1 <= r2 <= r3 that can hold a triple (a run holds as many of
// its values as it has), sets every key the sweep over the triples sets,
// and more only within those ranges. The argument above asks only that the
// bitmap hold each passing triple's key: a superset filters less, never
// wrongly. Any cut of the values sorted into runs is exact; they are cut
// kTripleRunKeys keys wide for the first bitmap (a range then spans a few
// keys) and kept for a finer one, and used where they are few beside the
// values.
//
// A triple bitmap too full to filter but with free bits left (sums on a
// lattice of cents over a wide range), or a pair filter too full whose pairs
// a finer bitmap would leave mostly free (sums spread over a range much
// wider than the list is long), is built again with a finer key map: each
// map is monotone, the argument holds for any, and the probes use the map
// its bitmap was built with (probe_ is set before each build).
//
// The pair index's bitmap can be built again finer once it is in use
// (refine): scale' = scale * 2^g and last' = 2^g (last + 1) - 1, low kept.
// Multiplying by a power of two commutes with rounding (no overflow; a
// result below the normal range is below 1 either way, key 0), so q' =
// fl(fl(x - low) * scale') = 2^g q exactly, and the clamps agree: for q in
// [0, last], key' = floor(2^g q), whose top bits (key' >> g) are floor(q)
// = key; above last, key' lies in [2^g last, last'], whose top bits are
// last = key; NaN and below 0 give 0 both ways. So every stored pair keeps
// its coarse bucket (key' >> (shift + g) = key >> shift), the finer bitmap
// holds the finer keys of every pair (written over the values sorted, as
// the filters are: fl(a1 + a2) = fl(a2 + a1)), and the argument above
// holds for the finer map.
//
// Memory: the occupancy bitmap, kTailBitsPerTail bits a tail within
// [2^kTailMinBitsLog, 2^kTailMaxBitsLog] bits for pairs (8 to 512 KiB;
// refined up to 2^kTailMaxRefinedBitsLog, 4 MiB),
// [2^kTailMinBitsLog, 2^kPairFilterMaxBitsLog] for the pair filter (512 KiB
// to 1 MiB; grown up to 2^kPairFilterMaxGrownBitsLog, 16 MiB) and [2^kTailMinTripleBitsLog, 2^kTailMaxTripleBitsLog]
// for triples (2 KiB to 2 MiB; grown up to 2^kTailMaxGrownTripleBitsLog, 16 MiB); for the pair index also 8 bytes a
// stored pair and 4 bytes a coarse bucket (one per kTailsPerCoarseBucket pairs), and while building one more
// partition's worth (8 bytes a pair of the largest). The triple index
// stores no tails: its bitmap only filters, the pair index (or filter)
// verifies. When that exceeds the cap, or cannot be allocated, the index is
// "not available" and the caller goes on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/bound_tables.hpp"
#include "search/kernels/tail_probe.hpp"
#include "search/match_window.hpp"
#include "search/tuning.hpp"

namespace corvant {

// What verifies the lanes a pair filter lets through: the lexicographically
// smallest pair p1 < p2, p1 >= first_free, whose literal fold from s passes
// (s finite), written to out[0..2).
class PairFinder {
public:
    virtual bool first_pair(double s, std::size_t first_free, std::size_t* out) const = 0;
    // The work it did since the last call, in the tiles' unit (cost_ledger.hpp).
    virtual std::uint64_t take_work() const noexcept = 0;

protected:
    ~PairFinder() = default;
};

class TailIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Headroom over the error bound (test hook: 0 drops the error term).
    static constexpr double kDefaultMargin = 2.0;
    static constexpr std::size_t kDefaultMemoryCap = tuning::kTailMemoryCap;
    // Positions are packed 16 bits each.
    static constexpr std::size_t kMaxEntries = (std::size_t{1} << 16) - 1;

    struct Options {
        std::size_t tail_slots = 2;  // b: 2 or 3
        std::size_t max_slots = 6;   // K: the largest combination size the queries come from
        double margin = kDefaultMargin;
        std::size_t memory_cap = kDefaultMemoryCap;
        TailKernel kernel = TailKernel::automatic;
        // b = 3 only: the pair index over the same values, which verifies.
        const TailIndex* pairs = nullptr;
        // b = 2 only: keep the bitmap alone (a pair filter), and verify the
        // lanes it lets through with this finder over the same values.
        const PairFinder* finder = nullptr;
        // The pair filter is refused when more than this share of its bits
        // is set (it would let most lanes through).
        double max_occupancy = 1.0;
        // Bitmap-only builds (b = 3, the pair filter), test hook: the first
        // bitmap's size, 2^bitmap_bits_log bits (0: sized to the tails).
        unsigned bitmap_bits_log = 0;
        // The pair filter is built again finer while more than grow_occupancy
        // of its bits are set and the finer bitmap (at most 2^grown_bits_log
        // bits) is expected to have at most grown_occupancy set. Test hooks:
        // 0, 1 and a small grown_bits_log grow a small list's bitmap always.
        double grow_occupancy = tuning::kPairFilterGrowOccupancy;
        double grown_occupancy = tuning::kPairFilterMaxOccupancy;
        unsigned grown_bits_log = tuning::kPairFilterMaxGrownBitsLog;
        // The pair index: sorted in two steps whatever its size (test hook;
        // up to kTailDirectBuildTails pairs it is sorted in one, with the
        // same tables).
        bool two_step = false;
        // b = 3 only, test hooks: the triple bitmap over runs (always: built
        // so whatever their count; never: over every triple), and each run's
        // largest value taken as its least (false), which breaks exactness.
        enum class Runs { automatic, always, never };
        Runs triple_runs = Runs::automatic;
        bool run_upper_ends = true;
    };

    // The triples a bitmap-only build of three slots sweeps over these
    // values, or as many as its runs cost where it would take them (the
    // planner's estimate: the values' range and count stand for the build's).
    static double triple_build_tails(std::span<const double> values);
    // Bytes a build would take for n finite values (the planner's estimate).
    static std::size_t bytes_needed(std::size_t finite_values, std::size_t tail_slots, bool filter = false) noexcept;
    // Whether this build and CPU run the kernel.
    static bool kernel_supported(TailKernel kernel) noexcept;

    // Builds over values (kept by pointer: they must outlive the index). False
    // (not available, storage released) when the values are out of range,
    // n > kMaxEntries, the memory needed exceeds the cap, or allocation fails.
    bool build(std::span<const double> values, const MatchWindow& window, const Options& options);
    void release() noexcept;
    bool available() const noexcept { return available_; }
    std::size_t bytes() const noexcept;
    // How many fine keys the range of a lane spans for the largest partial
    // sum a query can have: the pass window and the rounding slack. Where it
    // is wide (values huge beside their spread, so that every fold rounds by
    // more than the tail sums differ) the bitmap filters nothing and every
    // lane scans whole buckets: then the exhaustive methods are cheaper.
    double lane_keys() const noexcept;

    // The pair index only: its bitmap built again 2^kTailRefineLog times
    // finer, the stored pairs and their buckets kept, while the index takes
    // at most memory_cap. False (nothing changed) when it cannot be.
    bool refine(std::size_t memory_cap);

    // Whether the two hold the same tables, bit for bit (the tests' check
    // that the one-step and two-step builds agree).
    bool same_tables(const TailIndex& other) const noexcept;

    // The completion interface: the smallest tail (positions >= first_free)
    // whose fold from `partial` passes, written to out[0..b). partial must
    // be finite for a match.
    bool first(double partial, std::size_t first_free, std::size_t* out) const;

    // The look-ups made and the stored tails they tried since the last call
    // (the planner's bill: a look-up costs far more than a lane the bitmap
    // clears, and values it cannot spread make many of them).
    struct Work {
        std::uint64_t lookups = 0, tails_tried = 0;
        std::uint64_t verified_work = 0;  // the pair filter's finder, in the tiles' unit
    };
    // For b = 3 they include the look-ups of the pair index that verifies.
    Work take_work() const noexcept {
        Work w = work_;
        work_ = {};
        if (pairs_ != nullptr) {
            const Work verified = pairs_->take_work();
            w.lookups += verified.lookups;
            w.tails_tried += verified.tails_tried;
            w.verified_work += verified.verified_work;
        }
        if (finder_ != nullptr) w.verified_work += finder_->take_work();
        return w;
    }

    // A row of prefixes s0 + v[q], q in [q_begin, q_end) (q_end is capped at n - b):
    // the first q that has a passing tail after it (p1 > q); its tail goes to
    // out[0..b). Returns kNone when no q of the row has one.
    std::size_t first_in_row(double s0, std::size_t q_begin, std::size_t q_end, std::size_t* out) const;

private:
    bool lookup(double s, std::size_t first_free, std::size_t* out) const;
    // The triple bitmap with 2^fine_log bits: the share of its bits set (2
    // when the pair index cannot verify).
    // Sorts the values and clears a bitmap of 2^fine_log bits for a
    // bitmap-only build to sweep; returns its words.
    std::uint32_t* begin_sweep(std::vector<double>& finite_values, unsigned fine_log);
    // run_width: the runs' width, cut at the first call (or kept at the
    // sweep's mark) and kept for the next.
    double build_filter(std::vector<double>& finite_values, unsigned fine_log, const TailIndex* pairs,
                        const Options& options, double& run_width);
    // The triple bitmap over the runs of the values sorted (argument above).
    void set_run_keys(const std::vector<double>& low, const std::vector<double>& high,
                      const std::vector<std::uint8_t>& count);
    // The pair filter's bitmap with 2^fine_log bits: the share of its bits set.
    double build_pair_filter(std::vector<double>& finite_values, unsigned fine_log);
    // The pair index of a small list: its tables sorted in one step.
    void build_pairs_direct(const std::vector<double>& fv, const std::vector<std::uint32_t>& fp, std::size_t tails,
                            unsigned fine_log, unsigned coarse_log);
    // Whether a bit of [klo, khi] is set (a range wider than kTripleScanKeys counts as set).
    bool any_bit(std::uint32_t klo, std::uint32_t khi) const noexcept;
    bool try_every_tail(double s, std::size_t first_free, std::size_t* out) const;

    const double* v_ = nullptr;
    std::size_t n_ = 0, b_ = 2;
    bool available_ = false;
    MatchWindow window_;
    TailProbe probe_{};
    const TailKernels* kernels_ = nullptr;
    const TailIndex* pairs_ = nullptr;    // b = 3: the verifying pair index
    const PairFinder* finder_ = nullptr;  // the pair filter's verifier (null: pairs stored)
    double partial_limit_ = 0.0, row_limit_ = 0.0;
    mutable Work work_;                   // counted by the const queries
    unsigned shift_ = 0;                  // coarse bucket = fine key >> shift_
    std::vector<std::uint32_t> bits_;     // fine occupancy, one padding word
    std::vector<std::uint32_t> start_;    // first entry of each coarse bucket, then the end
    std::vector<std::uint64_t> entries_;  // b = 2: p1 << 16 | p2, lexicographic within a bucket
};

}  // namespace corvant
