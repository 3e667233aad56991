#include "search/lattice_check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <numeric>

#include "search/search_types.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

constexpr double kPow10[LatticeCheck::kMaxDecimals + 1] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};
// Scaled values, targets and partial sums stay within this (argument: units).
constexpr double kScaledLimit = 0x1p50;
constexpr double kRoundoff = 0x1p-53;  // u

// Round to nearest, ties to even, for |x| < 2^51, without a library call
// (nearbyint is one on baseline x86-64): adding 1.5 x 2^52 leaves no bits
// below the units. Needs the default rounding mode, as every sum here does.
double round_even(double x) noexcept {
    constexpr double kShift = 0x1.8p52;
    return (x + kShift) - kShift;
}

// Whether v, scaled to p = fl(v 10^d) with nearest integer n, lies on the
// step 10^-d: within kOnSlack steps, or the double nearest to n 10^-d (a
// decimal as typed, too large for the slack). Below 2^30 steps the second
// implies the first, so the division is skipped there.
bool on_step(double v, double p, double n, double pow10, bool decimal = true) noexcept {
    if (std::fabs(p - n) <= LatticeCheck::kOnSlack) return true;
    return decimal && std::fabs(p) > 0x1p30 && std::fabs(p) < 0x1p51 && n / pow10 == v;
}

// Steps a unit of a step the values share that is no decimal (amounts
// converted at a rate and not rounded), or 0 where none shows: the
// reciprocal of an approximate common divisor of the first
// tuning::kLatticeSample finite non-zero magnitudes, in ascending order
// (Euclid's algorithm, remainders below the values' noise taken for zero),
// made precise on each value in turn. Only a guess: the values on it are checked one by one as
// on a decimal step, and the argument uses only the offsets measured there.
double shared_step_scale(std::span<const double> values) noexcept {
    double sample[tuning::kLatticeSample];
    std::size_t taken = 0;
    for (std::size_t i = 0; i < values.size() && taken < tuning::kLatticeSample; ++i) {
        const double magnitude = std::fabs(values[i]);
        if (magnitude > 0.0 && magnitude < INFINITY) sample[taken++] = magnitude;
    }
    if (taken < tuning::kLatticeSample / 4) return 0.0;
    std::sort(sample, sample + taken);
    const double largest = sample[taken - 1];
    // Remainders that small are the values' rounding, not a step; a step
    // that fine would put more than 2^24 steps below the largest value.
    const double noise = largest * 0x1p-32, finest = largest * 0x1p-24;
    double step = sample[0];
    for (std::size_t i = 1; i < taken; ++i) {
        double a = std::max(step, sample[i]), b = std::min(step, sample[i]);
        for (int rounds = 0; b > noise; ++rounds) {
            if (rounds == 64) return 0.0;
            double r = std::fmod(a, b);
            if (r > b / 2) r = b - r;  // the nearer multiple: fewer rounds
            a = b;
            b = r;
        }
        if (a < finest) return 0.0;
        // Taken again from the largest value so far, its count of steps: the
        // step to about a rounding, before the next value's remainders.
        const double count = round_even(sample[i] / a);
        if (count < 1.0) return 0.0;
        step = sample[i] / count;
    }
    const double scale = 1.0 / step;
    return scale >= 0x1p-1000 && scale <= 1e5 ? scale : 0.0;
}

// Steps a unit of the grids tried near a step, coarsest first: 10^-d and
// a half, a quarter and a fifth of it for d = 0, 1, ... (quarters with a
// part of a cent lie near 0.25 and near no decimal step); past the last,
// INFINITY. Each is a double no larger than 10^5.
constexpr int kNearDivisions = 4;
double near_grid(int grid) noexcept {
    constexpr double kDivisions[kNearDivisions] = {1.0, 2.0, 4.0, 5.0};
    const int d = grid / kNearDivisions;
    if (d > LatticeCheck::kMaxDecimals) return INFINITY;
    const double steps = kPow10[d] * kDivisions[grid % kNearDivisions];
    return steps <= kPow10[LatticeCheck::kMaxDecimals] ? steps : INFINITY;
}

// Whether the target lies within the guess's slack (2e-6) of a point of
// the lattice of g steps of 1/pow10 (a guess: it picks the step, never
// what the check claims).
bool target_on_points(double target, double pow10, std::int64_t g) noexcept {
    const double p = target * pow10, ring = g == 0 ? 1.0 : static_cast<double>(g);
    if (!(std::fabs(p) < 0x1p51)) return false;
    const double q = p / ring;
    return std::fabs(q - round_even(q)) * ring <= 2e-6 * pow10;
}

// x = p + e exactly: p = fl(x s), e its rounding error.
struct Scaled {
    double p, e;
};
Scaled scaled(double x, double s) noexcept {
    const double p = x * s;
    return {p, std::fma(x, s, -p)};
}

// An upper bound on |x s - n| for an integer n with p - n exact.
double offset_bound(Scaled x, double n) noexcept { return std::fabs((x.p - n) + x.e) * (1.0 + 0x1p-50); }

// Bounds below and above on x s - n, for an integer n with p - n exact:
// one rounding of the exact sum (p - n) + e.
struct Offsets {
    double low = INFINITY, high = -INFINITY;
    void add(Scaled x, double n) noexcept {
        const double offset = (x.p - n) + x.e, rounding = std::fabs(offset) * 0x1p-50;
        low = std::min(low, offset - rounding);
        high = std::max(high, offset + rounding);
    }
    double spread() const noexcept { return high - low; }
};

// g_j = j u / (1 - j u).
double error_growth(std::size_t j) noexcept {
    const double ju = static_cast<double>(j) * kRoundoff;
    return ju / (1.0 - ju);
}

// The largest divisor of g that is at most cap.
std::int64_t divisor_within(std::int64_t g, std::int64_t cap) noexcept {
    for (std::int64_t q = std::min(g, cap); q > 1; --q) {
        if (g % q == 0) return q;
    }
    return 1;
}

// dst |= src rotated up by `shift` within a ring of `ring` bits.
void or_rotated(std::uint64_t* dst, const std::uint64_t* src, std::size_t words, std::uint64_t ring,
                std::uint64_t shift) noexcept {
    for (std::size_t w = 0; w < words; ++w) {
        for (std::uint64_t bits = src[w]; bits != 0; bits &= bits - 1) {
            std::uint64_t j = w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)) + shift;
            if (j >= ring) j -= ring;
            dst[j / 64] |= std::uint64_t{1} << (j % 64);
        }
    }
}

// Whether any bit in [from, to) is set.
bool any_in(const std::uint64_t* bits, std::uint64_t from, std::uint64_t to) noexcept {
    if (from >= to) return false;
    const std::uint64_t first = from / 64, last = (to - 1) / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    if (first == last) return (bits[first] & head & tail) != 0;
    if ((bits[first] & head) != 0 || (bits[last] & tail) != 0) return true;
    for (std::uint64_t w = first + 1; w < last; ++w) {
        if (bits[w] != 0) return true;
    }
    return false;
}

}  // namespace

bool LatticeCheck::build(std::span<const double> values, std::size_t max_slots, double target, double margin,
                         double offset_share) {
    if (!build_on(values, max_slots, target, margin, offset_share, -1, 0)) return false;
    // Where the step leaves values off it, a finer decimal step that leaves
    // fewer, with the target off its points, may rule out more (multiples
    // of 100 among a few cent amounts, a target half a cent off: no sum of
    // cents reaches it, while the cent amounts' residues reach any on whole
    // units). Each is built and the one that rules out the most sizes kept,
    // the coarser on a tie (whole units and a few cent amounts, a target
    // with cents: tenths leave fewer off, and rule out less).
    if (off_count_ == 0 || near_ || decimals_ < 0) return true;
    std::size_t best = sizes_ruled_out();
    for (int d = decimals_ + 1; d <= kMaxDecimals && best < max_slots_ && off_count_ > 0; ++d) {
        if (target_on_points(target, kPow10[d], 1)) continue;
        // The values off the step found that are off this one too are off
        // it whatever the others (one pass over those few first: whole units
        // with six late items carrying a part of a cent pay no pass over the
        // list for each finer step).
        std::size_t still_off = 0;
        for (const std::size_t i : off_positions_) {
            const Scaled x = scaled(values[i], kPow10[d]);
            if (!on_step(values[i], x.p, round_even(x.p), kPow10[d])) ++still_off;
        }
        if (still_off >= off_count_) continue;
        LatticeCheck finer;
        try {
            if (!finer.build_on(values, max_slots, target, margin, offset_share, d, off_count_ - 1)) continue;
        } catch (const std::bad_alloc&) {
            break;  // the step found stands
        }
        const std::size_t ruled_out = finer.sizes_ruled_out();
        if (ruled_out > best) {
            best = ruled_out;
            *this = std::move(finer);
        }
    }
    return true;
}

std::size_t LatticeCheck::sizes_ruled_out() const noexcept {
    std::size_t count = 0;
    for (std::size_t k = 1; k <= max_slots_; ++k) count += rules_out_size(k) ? 1u : 0u;
    return count;
}

bool LatticeCheck::build_on(std::span<const double> values, std::size_t max_slots, double target, double margin,
                            double offset_share, int only_decimals, std::size_t only_max_off) {
    on_ = false;
    n_ = values.size();
    max_slots_ = std::min(max_slots, n_);
    off_positions_.clear();
    reach_.clear();
    if (max_slots_ == 0 || !std::isfinite(target)) return false;

    // The largest magnitude bounds every scaled sum (argument: units).
    std::size_t finite = 0;
    largest_ = 0.0;
    for (const double v : values) {
        const double magnitude = std::fabs(v);
        if (!(magnitude < INFINITY)) continue;
        ++finite;
        largest_ = std::max(largest_, magnitude);
    }
    const double extent = (std::fabs(target) + static_cast<double>(max_slots_) * largest_) * (1.0 + 0x1p-30);
    const std::size_t allowed =
        only_decimals >= 0 ? only_max_off : std::min(tuning::kLatticeMaxOffValues, finite / tuning::kLatticeOffShare);

    // The coarsest step with at most `allowed` values off it, in one pass
    // over the values for the step found, and a pass cut short for each
    // coarser step tried first (cents: about 2 x allowed values): the on
    // values' offsets and common divisor, the off values' positions. Near a
    // step, every value is on it, and a pass is cut short once the offsets
    // grow too large for the ring.
    enum class Fit { decimal, shared, near };
    Offsets on_offsets;
    std::int64_t g = 0;
    const auto fits = [&](double step_scale, Fit fit) {
        on_offsets = Offsets{};
        g = 0;
        off_positions_.clear();
        for (std::size_t i = 0; i < n_; ++i) {
            const double v = values[i];
            if (!std::isfinite(v)) continue;  // never in a passing combination
            const Scaled x = scaled(v, step_scale);
            const double n = round_even(x.p);
            if (fit == Fit::near || on_step(v, x.p, n, step_scale, fit == Fit::decimal)) {
                on_offsets.add(x, n);
                if (g != 1) g = std::gcd(g, static_cast<std::int64_t>(std::fabs(n)));
                // Near: the spread of K offsets measured against the ring
                // the common divisor leaves (halves on a step of 0.1: five
                // steps); the one only grows and the other only shrinks as
                // values come.
                if (fit == Fit::near && !(on_offsets.spread() * static_cast<double>(max_slots_) <
                                          kNearSpread * (g == 0 ? INFINITY : static_cast<double>(g)))) {
                    return false;
                }
            } else {
                off_positions_.push_back(i);
                if (off_positions_.size() > allowed) return false;
            }
        }
        return true;
    };
    double pow10 = 0.0;  // steps a unit: 10^d, a near grid's, or the shared step's
    decimals_ = -1;
    const auto coarsest_decimal = [&] {
        const int last = only_decimals >= 0 ? std::min(only_decimals, kMaxDecimals) : kMaxDecimals;
        for (int d = std::max(only_decimals, 0); d <= last && extent * kPow10[d] <= kScaledLimit; ++d) {
            if (fits(kPow10[d], Fit::decimal)) {
                pow10 = kPow10[d];
                decimals_ = d;
                return true;
            }
        }
        return false;
    };
    // Near: the grids of near_grid(), coarsest first, of fewer steps a
    // unit than `below`.
    const auto coarsest_near = [&](double below) {
        for (int grid = 0;; ++grid) {
            const double steps = near_grid(grid);
            if (!(steps < below) || extent * steps > kScaledLimit) return false;
            if (fits(steps, Fit::near)) {
                pow10 = steps;
                decimals_ = grid / kNearDivisions;
                return true;
            }
        }
    };
    near_ = false;
    if (!coarsest_decimal()) {  // on no decimal step: maybe on a step of their own
        if (only_decimals >= 0) return false;
        const double shared = shared_step_scale(values);
        if (shared > 0.0 && extent * shared <= kScaledLimit && fits(shared, Fit::shared)) {
            pow10 = shared;
        } else if (coarsest_near(INFINITY)) {  // on no step: maybe near one
            near_ = true;
        } else {
            return false;
        }
    } else if (off_positions_.empty() && decimals_ > 0 && target_on_points(target, pow10, g)) {
        // Every value on a fine step and the target on its points (whole
        // units with a part of a cent typed to five decimals, the target to
        // two): the step rules out nothing, a coarser grid they lie near
        // may (coarser than g steps: a grid the values lie on adds nothing).
        const double exact_pow10 = pow10;
        const Offsets exact_offsets = on_offsets;
        const std::int64_t exact_g = g;
        const int exact_decimals = decimals_;
        if (coarsest_near(exact_pow10 / static_cast<double>(std::max<std::int64_t>(exact_g, 1)))) {
            near_ = true;
        } else {
            pow10 = exact_pow10;
            on_offsets = exact_offsets;
            g = exact_g;
            decimals_ = exact_decimals;
        }
    }
    off_count_ = off_positions_.size();
    step_units_ = g == 0 ? 1 : divisor_within(g, static_cast<std::int64_t>(tuning::kLatticeMaxResidues));
    // Sub-units: as many as the ring and the range allow.
    std::int64_t r = static_cast<std::int64_t>(tuning::kLatticeSubUnits);
    while (r > 1 && (step_units_ * r > static_cast<std::int64_t>(tuning::kLatticeMaxResidues) ||
                     extent * pow10 * static_cast<double>(r) > kScaledLimit)) {
        r /= 2;
    }
    sub_units_ = r;
    ring_ = static_cast<std::uint64_t>(step_units_ * r);
    steps_a_unit_ = pow10;
    scale_ = pow10 * static_cast<double>(r);
    const Scaled t = scaled(target, scale_);
    scaled_target_ = t.p;
    target_error_ = t.e;
    if (on_offsets.low > on_offsets.high) on_offsets = {0.0, 0.0};  // no finite value
    f_low_ = static_cast<double>(r) * (on_offsets.low * offset_share - 0x1p-60);
    f_high_ = static_cast<double>(r) * (on_offsets.high * offset_share + 0x1p-60);

    // The off values' residues, then their reach sets from the last back.
    std::vector<std::uint64_t> residues;
    double off_offset = 0.0;
    for (const std::size_t i : off_positions_) {
        const Scaled x = scaled(values[i], scale_);
        const double b = round_even(x.p);
        off_offset = std::max(off_offset, offset_bound(x, b));
        const auto ring = static_cast<std::int64_t>(ring_);
        residues.push_back(static_cast<std::uint64_t>((static_cast<std::int64_t>(b) % ring + ring) % ring));
    }
    f_off_ = off_offset + 0x1p-60;
    max_off_ = std::min(max_slots_, off_count_);
    words_ = static_cast<std::size_t>((ring_ + 63) / 64);
    const std::size_t row_words = (max_off_ + 1) * words_;
    reach_.assign((off_count_ + 1) * row_words, 0);
    reach_[off_count_ * row_words] = 1;  // no values: the empty choice, residue 0
    for (std::size_t row = off_count_; row-- > 0;) {
        std::uint64_t* const here = reach_.data() + row * row_words;
        const std::uint64_t* const next = here + row_words;
        std::copy(next, next + row_words, here);       // without this row's value
        for (std::size_t h = 1; h <= max_off_; ++h) {  // with it
            or_rotated(here + h * words_, next + (h - 1) * words_, words_, ring_, residues[row]);
        }
    }

    error_factor_.resize(max_slots_ + 1);
    for (std::size_t k = 0; k <= max_slots_; ++k) error_factor_[k] = margin * error_growth(k + 2);
    on_ = true;
    return true;
}

bool LatticeCheck::target_looks_off(std::span<const double> values, double target) noexcept {
    double sample[tuning::kLatticeSample];
    std::size_t taken = 0;
    for (std::size_t i = 0; i < values.size() && taken < tuning::kLatticeSample; ++i) {
        if (std::isfinite(values[i])) sample[taken++] = values[i];
    }
    if (taken == 0 || !std::isfinite(target)) return false;
    int exact = kMaxDecimals + 1;  // the coarsest step the sample lies on
    for (int d = 0; d <= kMaxDecimals; ++d) {
        const double pow10 = kPow10[d];
        bool all_on = true;
        for (std::size_t i = 0; i < taken && all_on; ++i) {
            const double p = sample[i] * pow10;
            all_on = std::fabs(p) < 0x1p51 && on_step(sample[i], p, round_even(p), pow10);
        }
        if (!all_on) continue;
        if (!target_on_points(target, pow10, 1)) return std::fabs(target * pow10) < 0x1p51;
        exact = d;
        break;
    }
    // On no step, or the target on the points of one finer than cents, but
    // near a coarser grid (whole units with a part of a cent): off when the
    // target lies farther from its points than eight sample offsets. Past
    // cents and coarser steps no grid is tried: the guess is asked of small
    // calls, which it would slow by half its cost.
    if (exact <= 2) return false;
    const double below = exact <= kMaxDecimals ? kPow10[exact] : INFINITY;
    for (int grid = 0; near_grid(grid) < below; ++grid) {
        const double pow10 = near_grid(grid);
        double offset = 0.0;
        for (std::size_t i = 0; i < taken && offset <= kNearGuessOffset; ++i) {
            const double p = sample[i] * pow10;
            offset = std::fabs(p) < 0x1p51 ? std::max(offset, std::fabs(p - round_even(p))) : INFINITY;
        }
        if (!(offset <= kNearGuessOffset)) continue;
        const double p = target * pow10;
        return std::fabs(p) < 0x1p51 && std::fabs(p - round_even(p)) > 8.0 * offset + 2e-6 * pow10;
    }
    return false;
}

bool LatticeCheck::rules_out_size(std::size_t k) const noexcept {
    if (!on_ || k == 0 || k > max_slots_) return false;
    return fewest_off_passing(0.0, 0.0, 0.0, k, 0, n_ - off_count_) == kNone;
}

bool LatticeCheck::locate(const Prefix& prefix, Located& at) const noexcept {
    const std::size_t r = prefix.slots_left;
    if (!on_ || r == 0 || r > max_slots_ || prefix.cursor > n_) return false;
    const double s = prefix.partial_sum;
    const Scaled x = scaled(s, scale_);
    if (!(std::fabs(x.p) <= kScaledLimit)) return false;  // NaN too
    const auto first_off = std::lower_bound(off_positions_.begin(), off_positions_.end(), prefix.cursor);
    const auto row = static_cast<std::size_t>(first_off - off_positions_.begin());
    at = {x.p, x.e, std::fabs(s), row, (n_ - prefix.cursor) - (off_count_ - row)};
    return true;
}

bool LatticeCheck::nothing_passes(const Prefix& prefix) const noexcept {
    Located at;
    if (!locate(prefix, at)) return false;
    return fewest_off_passing(at.sum_scaled, at.sum_error, at.abs_sum, prefix.slots_left, at.row, at.on_left) == kNone;
}

std::size_t LatticeCheck::heads_without_pass(const Prefix& prefix, std::size_t n) const noexcept {
    Located at;
    if (!locate(prefix, at)) return prefix.cursor;
    const std::size_t r = prefix.slots_left;
    const std::size_t h = fewest_off_passing(at.sum_scaled, at.sum_error, at.abs_sum, r, at.row, at.on_left);
    if (h == kNone) return n;
    if (h < r) return prefix.cursor;  // a completion that takes an on value may pass
    return off_positions_[at.row];    // off values only: the next slot of a passing completion is one
}

std::size_t LatticeCheck::fewest_off_passing(double sum_scaled, double sum_error, double abs_sum, std::size_t r,
                                             std::size_t row, std::size_t on_left) const noexcept {
    const std::size_t off_left = off_count_ - row;
    const std::size_t h_low = r > on_left ? r - on_left : 0;
    const std::size_t h_high = std::min({r, off_left, max_off_});
    if (h_low > h_high) return kNone;  // fewer values left than slots
    const double fold_error = error_factor_[r] * (abs_sum + static_cast<double>(r) * largest_);
    const double base = (kTolerance + fold_error) * scale_ * (1.0 + 0x1p-40);
    // [t] - [s] = whole + fraction (argument, (4)).
    const double d1 = scaled_target_ - sum_scaled;
    const double back = d1 - scaled_target_;
    const double d2 = (scaled_target_ - (d1 - back)) + (-sum_scaled - back);  // two-sum: d1 + d2 = p_t - p_s
    const double whole = std::floor(d1);
    const double fraction = (d1 - whole) + (d2 + (target_error_ - sum_error));
    const double ring = static_cast<double>(ring_);
    const double f_on = std::max(-f_low_, f_high_);
    for (std::size_t h = h_low; h <= h_high; ++h) {
        const double on = static_cast<double>(r - h);
        const double common = base + static_cast<double>(h) * f_off_ + kSlack;
        // Every term below the ring (argument, (4)), and the window shorter.
        if (!(common + on * f_on < ring)) return h;
        const double below = common + on * f_high_, above = common - on * f_low_;
        if (!(below + above < ring)) return h;  // every residue within reach
        const auto lo = static_cast<std::int64_t>(whole + std::ceil(fraction - below));
        const auto hi = static_cast<std::int64_t>(whole + std::floor(fraction + above));
        if (reaches(row, h, lo, hi)) return h;
    }
    return kNone;
}

bool LatticeCheck::reaches(std::size_t row, std::size_t h, std::int64_t lo, std::int64_t hi) const noexcept {
    if (hi < lo) return false;
    const std::uint64_t* const bits = reach(row, h);
    const auto ring = static_cast<std::int64_t>(ring_);
    if (hi - lo + 1 >= ring) return any_in(bits, 0, ring_);
    // lo mod G; a ring of a power of two (g = 1) needs no division, which
    // was most of the test's cost (two's complement: the low bits are the
    // residue of a negative lo too).
    const auto from = (ring_ & (ring_ - 1)) == 0 ? static_cast<std::uint64_t>(lo) & (ring_ - 1)
                                                 : static_cast<std::uint64_t>((lo % ring + ring) % ring);
    const auto count = static_cast<std::uint64_t>(hi - lo + 1);
    if (from + count <= ring_) return any_in(bits, from, from + count);
    return any_in(bits, from, ring_) || any_in(bits, 0, from + count - ring_);
}

}  // namespace corvant
