#include "search/tail_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "search/bound_tables.hpp"
#include "search/kernels/tail_probe_lane.hpp"

namespace corvant {

namespace {

// A stored pair: p1 << kField | p2, so that entries compare as their pairs
// do, lexicographically.
constexpr unsigned kField = 16;
constexpr std::uint64_t kFieldMask = (std::uint64_t{1} << kField) - 1;
constexpr unsigned kPositionBits = 2 * kField;

std::uint64_t pack(std::size_t p1, std::size_t p2) noexcept {
    return (static_cast<std::uint64_t>(p1) << kField) | static_cast<std::uint64_t>(p2);
}

void unpack(std::uint64_t packed, std::size_t* out) noexcept {
    out[0] = static_cast<std::size_t>(packed >> kField);
    out[1] = static_cast<std::size_t>(packed & kFieldMask);
}

std::size_t tails_of(std::size_t m, std::size_t b) noexcept {
    if (m < b) return 0;
    return b == 2 ? m * (m - 1) / 2 : m * (m - 1) / 2 * (m - 2) / 3;
}

// The build sorts in two steps that each stay in the near caches: first by
// partition (a few hundred write streams, the top bits of the fine key) with
// the key's remaining bits parked above the positions, then each partition
// by coarse bucket, setting its part of the bitmap on the way.
constexpr unsigned kParkedBits = 64 - kPositionBits;

struct Layout {
    std::size_t tails = 0;
    unsigned fine_log = 0, coarse_log = 0, part_log = 0;
    std::size_t bytes = 0;
};

Layout layout_for(std::size_t finite_values, std::size_t b, bool filter) noexcept {
    Layout l;
    l.tails = tails_of(finite_values, b);
    const std::size_t want_bits = std::max<std::size_t>(l.tails * tuning::kTailBitsPerTail, 1);
    const unsigned max_log = b == 3   ? tuning::kTailMaxTripleBitsLog
                             : filter ? tuning::kPairFilterMaxBitsLog
                                      : tuning::kTailMaxBitsLog;
    l.fine_log = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(want_bits - 1)),
                                      b == 2 ? tuning::kTailMinBitsLog : tuning::kTailMinTripleBitsLog, max_log);
    // About kTailsPerCoarseBucket tails a coarse bucket, never more buckets than fine keys.
    const std::size_t want_coarse = std::max<std::size_t>(l.tails / tuning::kTailsPerCoarseBucket, 1);
    l.coarse_log = std::min<unsigned>(static_cast<unsigned>(std::bit_width(want_coarse - 1)), l.fine_log);
    const std::size_t want_parts = std::max<std::size_t>(l.tails / tuning::kTailsPerPartition, 1);
    // At least 2^kTailMinPartitionsLog partitions, and the key bits below the
    // partition's must fit where they are parked.
    const unsigned least_part_log =
        std::max(tuning::kTailMinPartitionsLog, l.fine_log > kParkedBits ? l.fine_log - kParkedBits : 0);
    l.part_log = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(want_parts - 1)), least_part_log, 16);
    l.coarse_log = std::max(l.coarse_log, l.part_log);  // a coarse bucket lies within one partition
    l.bytes = ((std::size_t{1} << l.fine_log) / 32 + 1) * sizeof(std::uint32_t);
    if (b == 2 && !filter) {
        l.bytes += l.tails * sizeof(std::uint64_t) + ((std::size_t{1} << l.coarse_log) + 1) * sizeof(std::uint32_t);
    }
    return l;
}

// Calls visit(key, p1, p2) for every pair of finite values in lexicographic
// order, key that of their sum; the keys of each row of pairs that share p1
// come from the kernel at once. fv and fp: the finite values and their positions.
template <class Visit>
void for_each_pair(const std::vector<double>& fv, const std::vector<std::uint32_t>& fp, const TailKernels& kernels,
                   const TailProbe& probe, std::vector<std::uint32_t>& keys, Visit visit) {
    const std::size_t m = fv.size();
    keys.resize(m);
    std::uint32_t* key = keys.data();
    for (std::size_t i = 0; i + 1 < m; ++i) {
        kernels.keys(probe, fv[i], fv.data() + i + 1, m - i - 1, key);
        for (std::size_t j = i + 1; j < m; ++j) visit(key[j - i - 1], fp[i], fp[j]);
    }
}

// Sets the bit of every pair's key in `bits`: sorted ascending, each row's
// keys come from the kernel at once and ascend (fl(a1 + a2) = fl(a2 + a1),
// so the pairs of the values sorted have the keys of the pairs in order).
void set_pair_keys(const TailKernels& kernels, const TailProbe& probe, const std::vector<double>& sorted,
                   std::uint32_t* bits) {
    const std::size_t m = sorted.size();
    std::vector<std::uint32_t> keys(m);
    const double* fv = sorted.data();
    for (std::size_t i = 0; i + 1 < m; ++i) {
        kernels.keys(probe, fv[i], fv + i + 1, m - i - 1, keys.data());
        for (std::size_t l = 0; l < m - i - 1; ++l) bits[keys[l] >> 5] |= 1u << (keys[l] & 31);
    }
}

// The runs of the values sorted (tail_index.hpp: the triple bitmap over
// runs), each at most `width` from its least value to its largest, with
// how many values each holds (up to 3: a run of three holds a triple).
struct ValueRuns {
    std::vector<double> low, high;
    std::vector<std::uint8_t> count;
};
void cut_runs(const std::vector<double>& sorted, double width, ValueRuns& runs) {
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t end = i + 1;
        while (end < sorted.size() && sorted[end] - sorted[i] <= width) ++end;
        runs.low.push_back(sorted[i]);
        runs.high.push_back(sorted[end - 1]);
        runs.count.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(end - i, 3)));
        i = end;
    }
}

// build_filter's run width before the first bitmap, and where it sweeps.
constexpr double kRunsUndecided = -1.0, kSweep = -2.0;

// What a bitmap over `runs` runs costs, in triples of the sweep, and
// whether it costs less than the sweep over m values.
double run_cost(std::size_t runs) noexcept {
    return tuning::kTripleRunCost * static_cast<double>(tails_of(runs + 2, 3));
}
bool runs_pay(std::size_t runs, std::size_t m) noexcept { return run_cost(runs) < static_cast<double>(tails_of(m, 3)); }

// The share of a bitmap's bits that are set, `set` of them (counted by the
// caller as it wrote them) or, where it did not, counted here.
double share_set(const std::vector<std::uint32_t>& bits, std::size_t set) noexcept {
    return static_cast<double>(set) / (static_cast<double>(bits.size()) * 32.0);
}
double share_set(const std::vector<std::uint32_t>& bits) noexcept {
    std::size_t set = 0;  // counted once at the end: cheaper than at each write
    for (const std::uint32_t word : bits) set += static_cast<std::size_t>(std::popcount(word));
    return share_set(bits, set);
}

// Sets every key in [first, last].
void set_keys(std::uint32_t* bits, std::uint32_t first, std::uint32_t last) noexcept {
    const std::uint32_t from = first >> 5, to = last >> 5;
    const std::uint32_t head = ~0u << (first & 31), tail = ~0u >> (31 - (last & 31));
    if (from == to) {
        bits[from] |= head & tail;
        return;
    }
    bits[from] |= head;
    for (std::uint32_t w = from + 1; w < to; ++w) bits[w] = ~0u;
    bits[to] |= tail;
}

}  // namespace

double TailIndex::triple_build_tails(std::span<const double> values) {
    std::vector<double> sorted;
    for (const double v : values) {
        if (std::isfinite(v)) sorted.push_back(v);
    }
    const std::size_t m = sorted.size();
    const auto tails = static_cast<double>(tails_of(m, 3));
    if (m < 3) return tails;
    std::sort(sorted.begin(), sorted.end());
    const double range = (sorted[m - 1] + sorted[m - 2] + sorted[m - 3]) - (sorted[0] + sorted[1] + sorted[2]);
    const double fine = std::ldexp(1.0, static_cast<int>(layout_for(m, 3, false).fine_log));
    const double width = range > 0.0 ? tuning::kTripleRunKeys * range / (fine - 4.0) : 0.0;
    if (!std::isfinite(width)) return tails;
    ValueRuns runs;
    cut_runs(sorted, width, runs);
    return runs_pay(runs.low.size(), m) ? run_cost(runs.low.size()) : tails;
}

std::size_t TailIndex::bytes_needed(std::size_t finite_values, std::size_t tail_slots, bool filter) noexcept {
    return layout_for(finite_values, tail_slots, filter).bytes;
}

bool TailIndex::kernel_supported(TailKernel kernel) noexcept {
    switch (kernel) {
        case TailKernel::automatic:
        case TailKernel::scalar: return true;
        case TailKernel::avx2: return avx2_tail_kernels() != nullptr;
        case TailKernel::avx512: return avx512_tail_kernels() != nullptr;
    }
    return false;
}

void TailIndex::release() noexcept {
    available_ = false;
    finder_ = nullptr;
    bits_ = {};
    start_ = {};
    entries_ = {};
}

std::size_t TailIndex::bytes() const noexcept {
    return bits_.capacity() * sizeof(std::uint32_t) + start_.capacity() * sizeof(std::uint32_t) +
           entries_.capacity() * sizeof(std::uint64_t);
}

double TailIndex::lane_keys() const noexcept {
    const double slack = probe_.c1 * (row_limit_ + probe_.max_abs) + probe_.c2;
    return ((probe_.hi - probe_.lo) + 2.0 * slack) * probe_.scale;
}

bool TailIndex::build(std::span<const double> values, const MatchWindow& window, const Options& options) {
    release();
    // Every way out that did not finish gives the storage back.
    struct ReleaseUnlessBuilt {
        TailIndex& index;
        ~ReleaseUnlessBuilt() {
            if (!index.available_) index.release();
        }
    } guard{*this};
    v_ = values.data();
    n_ = values.size();
    b_ = options.tail_slots;
    window_ = window;
    if ((b_ != 2 && b_ != 3) || n_ > kMaxEntries || !window.any) return false;
    if (!(options.margin >= 0.0 && options.margin <= kMaxMargin)) return false;
    switch (options.kernel) {
        case TailKernel::automatic: kernels_ = &best_tail_kernels(); break;
        case TailKernel::scalar: kernels_ = &scalar_tail_kernels(); break;
        case TailKernel::avx2: kernels_ = avx2_tail_kernels(); break;
        case TailKernel::avx512: kernels_ = avx512_tail_kernels(); break;
    }
    if (kernels_ == nullptr) return false;

    try {
        BoundTables bounds;
        const std::size_t k = std::max(options.max_slots, b_);
        if (!bounds.build(values, k, window)) return false;  // some sum could overflow
        const double reach = bounds.largest_magnitudes(k);
        const double a = bounds.largest_magnitudes(b_);
        // Any S the planner asks about is a fold of at most K - 1 values; lanes of a
        // row stay within 3 * reach, where every quantity above is finite.
        partial_limit_ = 3.0 * reach;
        row_limit_ = 2.0 * reach;

        std::vector<std::uint32_t> finite, keys;
        std::vector<double> finite_values;
        for (std::size_t i = 0; i < n_; ++i) {
            if (!std::isfinite(v_[i])) continue;
            finite.push_back(static_cast<std::uint32_t>(i));
            finite_values.push_back(v_[i]);
        }
        const bool filter = b_ == 2 && options.finder != nullptr;
        const Layout layout = layout_for(finite.size(), b_, filter);
        if (layout.bytes + finite.capacity() * sizeof(std::uint32_t) > options.memory_cap) return false;

        // Keys over the range of tail sums (any monotone map is exact; this
        // one spreads the tails evenly when they are spread evenly).
        // Two empty buckets at either end: a prefix whose range lies beyond
        // every tail sum finds them empty instead of the extreme tails.
        const double low = bounds.smallest_sum(b_), high = bounds.largest_sum(b_);
        const auto spread_keys = [&](unsigned fine_log) {
            const double fine = static_cast<double>(std::size_t{1} << fine_log);
            const double scale = (fine - 4.0) / (high - low);
            probe_.low = 0.0;
            probe_.scale = 0.0;
            if (high > low && std::isfinite(scale) && scale > 0.0 && std::isfinite(low - 2.0 / scale)) {
                probe_.low = low - 2.0 / scale;
                probe_.scale = scale;
            }
            probe_.last = fine - 1.0;
        };
        spread_keys(layout.fine_log);
        probe_.max_abs = bounds.largest_magnitudes(1);
        probe_.lo = window.lo;
        probe_.hi = window.hi;
        const double factor = options.margin * fold_error_factor(b_ + 3);
        probe_.c1 = factor;
        probe_.c2 = factor * (2.0 * a + std::fabs(window.lo) + std::fabs(window.hi)) + options.margin * 0x1p-1060;
        shift_ = layout.fine_log - layout.coarse_log;
        // A bitmap-only build starts at the test hook's size when given.
        unsigned fine_log = layout.fine_log;
        const unsigned grown_bits_log = std::clamp(options.grown_bits_log, 6u, tuning::kPairFilterMaxGrownBitsLog);
        if (options.bitmap_bits_log != 0) {
            fine_log = std::clamp(options.bitmap_bits_log, 6u,
                                  filter ? tuning::kPairFilterMaxGrownBitsLog : tuning::kTailMaxGrownTripleBitsLog);
            spread_keys(fine_log);
        }
        const auto fits_cap = [&](unsigned bits_log) {
            const std::size_t bytes = ((std::size_t{1} << bits_log) / 32 + 1) * sizeof(std::uint32_t);
            return bytes + finite.capacity() * sizeof(std::uint32_t) <= options.memory_cap;
        };
        if (filter) {
            // Pair sums spread over a range much wider than the list is
            // long (amounts up to millions with a fraction of a cent) fill
            // the cache-sized bitmap; where a finer one would be left
            // mostly free, the bitmap is built again with finer keys.
            double filled;
            while ((filled = build_pair_filter(finite_values, fine_log)) > options.grow_occupancy) {
                const unsigned finer = std::min(fine_log + tuning::kPairFilterGrowthLog, grown_bits_log);
                // Sums spread evenly would fill 1 - e^(-pairs / bits) of
                // it; sums that crowd (the middle of a signed list) fill
                // less, but then the coarser bitmap says little about the
                // finer (signed amounts, n=20,000: 93% of 2^23 bits, 60% of
                // 2^27): the count decides.
                const double expected =
                    1.0 - std::exp(-static_cast<double>(layout.tails) / std::ldexp(1.0, static_cast<int>(finer)));
                if (finer <= fine_log || expected > options.grown_occupancy || !fits_cap(finer)) break;
                bits_ = {};  // give the coarser bitmap back first
                fine_log = finer;
                spread_keys(fine_log);
            }
            if (filled > options.max_occupancy) return false;
            finder_ = options.finder;
            available_ = true;
            return true;
        }
        if (b_ == 3) {
            // A bitmap too full to filter, but with free bits left (sums on
            // a lattice, as cents with credit notes or a wide range put
            // several to a key), is built again with finer keys while the
            // memory allows; sums that fill it (random reals) are refused.
            // The runs are cut for the first bitmap and kept for a finer one
            // (its cost then stays that of the first; runs cut at finer keys
            // would be many more), which only runs of equal values get.
            double run_width = kRunsUndecided;
            for (double filled; (filled = build_filter(finite_values, fine_log, options.pairs, options, run_width)) >
                                tuning::kTailMaxTripleOccupancy;) {
                const unsigned finer = fine_log + tuning::kTailTripleGrowthLog;
                // Runs of unequal values keep their ranges of sums at finer
                // keys: the bitmap would fill about as much again.
                if (run_width > 0.0 || filled > tuning::kTailGrowTripleOccupancy ||
                    finer > tuning::kTailMaxGrownTripleBitsLog || !fits_cap(finer)) {
                    return false;
                }
                bits_ = {};  // give the coarser bitmap back first
                fine_log = finer;
                spread_keys(fine_log);
            }
            available_ = true;
            return true;
        }

        const std::size_t direct_bytes =
            layout.bytes +
            (finite.capacity() + layout.tails + (std::size_t{1} << layout.coarse_log)) * sizeof(std::uint32_t);
        if (layout.tails <= tuning::kTailDirectBuildTails && !options.two_step && direct_bytes <= options.memory_cap) {
            build_pairs_direct(finite_values, finite, layout.tails, layout.fine_log, layout.coarse_log);
            available_ = true;
            return true;
        }
        const unsigned part_shift = layout.fine_log - layout.part_log;
        const std::uint64_t parked_mask = (std::uint64_t{1} << part_shift) - 1;
        const std::size_t parts = std::size_t{1} << layout.part_log;
        std::vector<std::uint32_t> part_start(parts + 1, 0);
        std::uint32_t* part_count = part_start.data() + 1;
        for_each_pair(finite_values, finite, *kernels_, probe_, keys,
                      [&](std::uint32_t key, std::size_t, std::size_t) { ++part_count[key >> part_shift]; });
        std::size_t largest_part = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            largest_part = std::max<std::size_t>(largest_part, part_count[p]);
            part_start[p + 1] += part_start[p];
        }
        if (layout.bytes + (3 * finite.capacity() + 2 * parts) * sizeof(std::uint32_t) +
                largest_part * sizeof(std::uint64_t) >
            options.memory_cap) {
            return false;
        }
        // Scatter in lexicographic order: each partition keeps that order.
        entries_.resize(layout.tails);
        std::uint64_t* entries = entries_.data();
        {
            std::vector<std::uint32_t> cursor(part_start.begin(), part_start.end() - 1);
            for_each_pair(
                finite_values, finite, *kernels_, probe_, keys, [&](std::uint32_t key, std::size_t p1, std::size_t p2) {
                    entries[cursor[key >> part_shift]++] = pack(p1, p2) | ((key & parked_mask) << kPositionBits);
                });
        }
        bits_.assign((std::size_t{1} << layout.fine_log) / 32 + 1, 0);
        start_.assign((std::size_t{1} << layout.coarse_log) + 1, 0);
        std::vector<std::uint64_t> scratch(largest_part);
        const std::size_t per_part = std::size_t{1} << (layout.coarse_log - layout.part_log);
        std::vector<std::uint32_t> cursor(per_part);
        std::uint32_t* bits = bits_.data();
        const std::uint64_t positions_mask = (std::uint64_t{1} << kPositionBits) - 1;
        for (std::size_t p = 0; p < parts; ++p) {
            const std::uint32_t begin = part_start[p], end = part_start[p + 1];
            std::uint32_t* start = start_.data() + p * per_part;
            std::fill(cursor.begin(), cursor.end(), 0);
            for (std::uint32_t i = begin; i < end; ++i) {
                const auto parked = static_cast<std::uint32_t>(entries[i] >> kPositionBits);
                const std::uint32_t key = static_cast<std::uint32_t>(p << part_shift) | parked;
                bits[key >> 5] |= 1u << (key & 31);
                ++cursor[parked >> shift_];
                scratch[i - begin] = entries[i];
            }
            std::uint32_t at = begin;
            for (std::size_t c = 0; c < per_part; ++c) {
                start[c] = at;
                at += cursor[c];
                cursor[c] = start[c];
            }
            // Stable: each coarse bucket keeps the lexicographic order.
            for (std::uint32_t i = 0; i < end - begin; ++i) {
                const std::uint64_t e = scratch[i];
                entries[cursor[static_cast<std::uint32_t>(e >> kPositionBits) >> shift_]++] = e & positions_mask;
            }
        }
        start_.back() = static_cast<std::uint32_t>(layout.tails);
        probe_.v = v_;
        probe_.bits = bits_.data();
    } catch (const std::bad_alloc&) {
        return false;  // the caller goes on without the index
    }
    available_ = true;
    return true;
}

void TailIndex::build_pairs_direct(const std::vector<double>& fv, const std::vector<std::uint32_t>& fp,
                                   std::size_t tails, unsigned fine_log, unsigned coarse_log) {
    // The keys once (the two-step build computes them twice), kept in
    // lexicographic order of the pairs; then one counting sort by coarse
    // bucket, stable, so each bucket keeps that order: the tables of the
    // two-step build, bit for bit, in one pass fewer.
    const std::size_t m = fv.size();
    std::vector<std::uint32_t> keys(tails);
    for (std::size_t i = 0, at = 0; i + 1 < m; at += m - i - 1, ++i) {
        kernels_->keys(probe_, fv[i], fv.data() + i + 1, m - i - 1, keys.data() + at);
    }
    bits_.assign((std::size_t{1} << fine_log) / 32 + 1, 0);
    start_.assign((std::size_t{1} << coarse_log) + 1, 0);
    std::uint32_t* bits = bits_.data();
    std::uint32_t* count = start_.data() + 1;  // bucket c's count, then its end
    for (const std::uint32_t key : keys) {
        bits[key >> 5] |= 1u << (key & 31);
        ++count[key >> shift_];
    }
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    std::vector<std::uint32_t> cursor(start_.begin(), start_.end() - 1);
    entries_.resize(tails);
    std::uint64_t* entries = entries_.data();
    const std::uint32_t* key = keys.data();
    for (std::size_t i = 0; i + 1 < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) entries[cursor[*key++ >> shift_]++] = pack(fp[i], fp[j]);
    }
    probe_.v = v_;
    probe_.bits = bits_.data();
}

bool TailIndex::same_tables(const TailIndex& other) const noexcept {
    return available_ == other.available_ && shift_ == other.shift_ && bits_ == other.bits_ && start_ == other.start_ &&
           entries_ == other.entries_;
}

std::uint32_t* TailIndex::begin_sweep(std::vector<double>& finite_values, unsigned fine_log) {
    std::sort(finite_values.begin(), finite_values.end());
    bits_.assign((std::size_t{1} << fine_log) / 32 + 1, 0);
    probe_.v = v_;
    probe_.bits = bits_.data();
    return bits_.data();
}

double TailIndex::build_filter(std::vector<double>& finite_values, unsigned fine_log, const TailIndex* pairs,
                               const Options& options, double& run_width) {
    if (pairs == nullptr || !pairs->available() || pairs->b_ != 2 || pairs->v_ != v_ || pairs->n_ != n_) return 2.0;
    pairs_ = pairs;
    // Any order of the values gives a key within the bound (only |t - sum a|
    // matters), and in ascending order each row's keys ascend: the bitmap
    // is written as a sweep, not at random.
    std::uint32_t* bits = begin_sweep(finite_values, fine_log);
    const std::size_t m = finite_values.size();
    ValueRuns runs;
    if (run_width == kRunsUndecided) {
        run_width = kSweep;
        if (options.triple_runs != Options::Runs::never) {
            const double width = probe_.scale > 0.0 ? tuning::kTripleRunKeys / probe_.scale : 0.0;
            cut_runs(finite_values, width, runs);
            if (options.triple_runs == Options::Runs::always || runs_pay(runs.low.size(), m)) {
                // Runs of equal values only are the runs of width 0.
                run_width = runs.low == runs.high ? 0.0 : width;
            }
        }
    } else if (run_width != kSweep) {
        cut_runs(finite_values, run_width, runs);
    }
    if (run_width != kSweep) {
        set_run_keys(runs.low, options.run_upper_ends ? runs.high : runs.low, runs.count);
        return share_set(bits_);
    }
    std::vector<std::uint32_t> keys(m);
    const double* fv = finite_values.data();
    std::size_t set = 0;  // bits set, counted as they are
    for (std::size_t i = 0; i + 2 < m; ++i) {
        for (std::size_t j = i + 1; j + 1 < m; ++j) {
            kernels_->keys(probe_, fv[i] + fv[j], fv + j + 1, m - j - 1, keys.data());
            std::uint32_t previous = ~0u;
            for (std::size_t l = 0; l < m - j - 1; ++l) {
                const std::uint32_t key = keys[l];
                if (key == previous) continue;
                previous = key;
                const std::uint32_t word = bits[key >> 5], bit = 1u << (key & 31);
                set += (word & bit) == 0;
                bits[key >> 5] = word | bit;
            }
        }
    }
    return share_set(bits_, set);
}

void TailIndex::set_run_keys(const std::vector<double>& low, const std::vector<double>& high,
                             const std::vector<std::uint8_t>& count) {
    const std::size_t runs = low.size();
    std::vector<std::uint32_t> first(runs), last(runs);
    std::uint32_t* bits = bits_.data();
    for (std::size_t r1 = 0; r1 < runs; ++r1) {
        for (std::size_t r2 = count[r1] >= 2 ? r1 : r1 + 1; r2 < runs; ++r2) {
            // The third from run r2 on where it holds a value beside those
            // the first two took of it.
            const std::size_t taken = r1 == r2 ? 2 : 1;
            const std::size_t r3 = count[r2] > taken ? r2 : r2 + 1;
            if (r3 >= runs) continue;
            kernels_->keys(probe_, low[r1] + low[r2], low.data() + r3, runs - r3, first.data());
            kernels_->keys(probe_, high[r1] + high[r2], high.data() + r3, runs - r3, last.data());
            for (std::size_t t = 0; t < runs - r3; ++t) set_keys(bits, first[t], last[t]);
        }
    }
}

double TailIndex::build_pair_filter(std::vector<double>& finite_values, unsigned fine_log) {
    // fl(a1 + a2) = fl(a2 + a1): in ascending order each row's keys ascend,
    // and the bitmap is written as a sweep.
    set_pair_keys(*kernels_, probe_, finite_values, begin_sweep(finite_values, fine_log));
    return share_set(bits_);
}

bool TailIndex::refine(std::size_t memory_cap) {
    if (!available_ || b_ != 2 || finder_ != nullptr || !(probe_.scale > 0.0)) return false;
    const auto fine_log = static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(probe_.last)));
    const unsigned finer = fine_log + tuning::kTailRefineLog;
    const std::size_t words = (std::size_t{1} << finer) / 32 + 1;
    if (finer > tuning::kTailMaxRefinedBitsLog ||
        bytes() - bits_.capacity() * sizeof(std::uint32_t) + words * sizeof(std::uint32_t) > memory_cap) {
        return false;
    }
    try {
        std::vector<double> finite_values;
        for (std::size_t i = 0; i < n_; ++i) {
            if (std::isfinite(v_[i])) finite_values.push_back(v_[i]);
        }
        std::sort(finite_values.begin(), finite_values.end());
        TailProbe probe = probe_;
        probe.scale = std::ldexp(probe_.scale, static_cast<int>(tuning::kTailRefineLog));
        probe.last = std::ldexp(probe_.last + 1.0, static_cast<int>(tuning::kTailRefineLog)) - 1.0;
        std::vector<std::uint32_t> bits(words, 0);
        set_pair_keys(*kernels_, probe, finite_values, bits.data());
        bits_.swap(bits);
        probe_ = probe;
        probe_.bits = bits_.data();
        shift_ += tuning::kTailRefineLog;
    } catch (const std::bad_alloc&) {
        return false;  // the coarser bitmap stays
    }
    return true;
}

bool TailIndex::any_bit(std::uint32_t klo, std::uint32_t khi) const noexcept {
    if (khi - klo > tuning::kTripleScanKeys) return true;
    for (std::uint32_t key = klo; key <= khi; ++key) {
        if (bit(bits_.data(), key)) return true;
    }
    return false;
}

bool TailIndex::try_every_tail(double s, std::size_t first_free, std::size_t* out) const {
    for (std::size_t i = first_free; i + b_ <= n_; ++i) {
        const double si = s + v_[i];
        for (std::size_t j = i + 1; j + b_ - 1 <= n_; ++j) {
            const double sj = si + v_[j];
            if (b_ == 2) {
                if (window_.passes(sj)) {
                    out[0] = i;
                    out[1] = j;
                    return true;
                }
                continue;
            }
            for (std::size_t l = j + 1; l < n_; ++l) {
                if (window_.passes(sj + v_[l])) {
                    out[0] = i;
                    out[1] = j;
                    out[2] = l;
                    return true;
                }
            }
        }
    }
    return false;
}

bool TailIndex::lookup(double s, std::size_t first_free, std::size_t* out) const {
    if (!std::isfinite(s)) return false;  // no fold that starts with it passes
    ++work_.lookups;
    if (!(std::fabs(s) <= partial_limit_)) return try_every_tail(s, first_free, out);
    const double d = probe_.c1 * std::fabs(s) + probe_.c2;
    const std::uint32_t klo = key_of((probe_.lo - d) - s, probe_);
    const std::uint32_t khi = key_of((probe_.hi + d) - s, probe_);
    if (finder_ != nullptr) {
        // No pair in range: none passes. Otherwise the finder's answer.
        return any_bit(klo, khi) && finder_->first_pair(s, first_free, out);
    }
    if (b_ == 3) {
        // No triple in range: none passes. Otherwise the pair index finds the
        // smallest p1 >= first_free with a passing pair after it, exactly.
        if (!any_bit(klo, khi)) return false;
        const std::size_t p1 = pairs_->first_in_row(s, first_free, n_, out + 1);
        if (p1 == kNone) return false;
        out[0] = p1;
        return true;
    }
    const std::uint64_t from = pack(first_free, 0);
    std::uint64_t best = ~std::uint64_t{0};
    std::size_t tail[2];
    for (std::uint32_t c = klo >> shift_; c <= (khi >> shift_); ++c) {
        const std::uint64_t* begin = entries_.data() + start_[c];
        const std::uint64_t* end = entries_.data() + start_[c + 1];
        // Tails before first_free sort first within the bucket.
        const std::uint64_t* const first = std::lower_bound(begin, end, from);
        const std::uint64_t* e = first;
        for (; e != end && *e < best; ++e) {
            unpack(*e, tail);
            if (window_.passes((s + v_[tail[0]]) + v_[tail[1]])) {
                best = *e++;  // the smallest of this bucket
                break;
            }
        }
        work_.tails_tried += static_cast<std::uint64_t>(e - first);  // once a bucket, not in the loop
    }
    if (best == ~std::uint64_t{0}) return false;
    unpack(best, out);
    return true;
}

bool TailIndex::first(double partial, std::size_t first_free, std::size_t* out) const {
    if (!available_) return try_every_tail(partial, first_free, out);
    return lookup(partial, first_free, out);
}

std::size_t TailIndex::first_in_row(double s0, std::size_t q_begin, std::size_t q_end, std::size_t* out) const {
    q_end = std::min(q_end, n_ > b_ ? n_ - b_ : 0);
    if (!available_ || !(std::fabs(s0) <= row_limit_)) {
        for (std::size_t q = q_begin; q < q_end; ++q) {
            if (first(s0 + v_[q], q + 1, out)) return q;
        }
        return kNone;
    }
    for (std::size_t q = q_begin; q < q_end; ++q) {
        q = kernels_->row(probe_, s0, q, q_end);
        if (q == q_end) break;
        if (lookup(s0 + v_[q], q + 1, out)) return q;
    }
    return kNone;
}

}  // namespace corvant
