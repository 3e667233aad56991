// The lattice test: amounts are decimals (whole cents, mills, whole units),
// so every sum of them lies on the same decimal lattice, up to rounding. A
// target that no sum of a size can come within 1e-6 of, because it lies
// between the lattice's points, rules out that size in O(1) after an O(n)
// look at the values; a few values off the lattice (a fee with a fraction of
// a cent, a cent amount among whole units) are followed by their residues.
//
// The lattice. For d in [0, kMaxDecimals], a finite value v is on the step
// 10^-d when N = round(v 10^d) gives |fl(v 10^d) - N| <= kOnSlack, or when v
// is the double nearest to N 10^-d (fl(N / 10^d) == v: a decimal as typed,
// however large). The step chosen is the coarsest 10^-d that all but at most
// tuning::kLatticeMaxOffValues (and one in tuning::kLatticeOffShare) of the
// finite values lie on, or where that leaves some off, a finer one that
// leaves fewer, with the target off its points, if it rules out more sizes
// (multiples of 100 among cent amounts, a target half a cent off);
// the values on it are the "on" values, the others the "off" values. Where
// no decimal step fits, a step the values share (amounts converted at a rate
// and not rounded: cents times 1.0837) is guessed from a sample, and taken
// as D, the double nearest the guess's steps a unit, in the place of 10^d
// below: on it within kOnSlack steps only. Nothing below asks more of 10^d
// than that it is a double no larger than 10^5 (D is kept within [2^-1000,
// 10^5]); how the step was chosen matters only to how much is ruled out,
// since every offset the argument uses is measured. g is
// the greatest common divisor of the on values' N (amounts in multiples of
// 5 cents: g = 5), cut to a divisor no larger than the residue ring allows.
// Near a step: where no step fits so, each grid of 10^-d and of a half, a
// quarter and a fifth of it, from the coarsest, is tried with every finite
// value taken as on it (N = round(p), its offset measured), and the first
// where K times the spread of the offsets (the largest less the smallest)
// is below kNearSpread of g steps is taken, with no off values (whole
// units, quarters or tenths with a part of a cent: prices after a
// conversion; parts all of one sign spread half as far as parts of
// either); its steps a unit, a double no larger than 10^5, stand for 10^d
// below. So too for the grids coarser than the step found where that step
// holds every value and the target lies on its points (the same amounts
// typed to five decimals, the target to two), so that it would rule out
// nothing. Nothing below asks how small an on value's offset is: f_low and
// f_high bound the ones measured, and p - N_a is exact for any of them
// (|p - N_a| <= 1/2, so the two lie within a factor 2 of each other, or
// N_a = 0). The prefix test is then asked too: a
// partial sum carries the offsets of its values, which the slots left may
// not make up. No step fits and none is near (the values are on no decimal
// lattice, or too large for the bounds below): the check is off and claims
// nothing.
//
// Units. Scale everything by S = 10^d R, R a power of two (sub-units: R per
// step of 10^-d): S is a double exactly (10^d or D is a double in [2^-1000,
// 10^5], R <= 2^10), and for a
// real x write [x] = S x. R is chosen so that S (|t| + K A) <= 2^50, where t
// is the target, K the largest size asked and A the largest finite |v|:
// every scaled value, target and partial sum below then lies within 2^50,
// where a double's unit in the last place is at most 2^-2 and rounding to
// an integer is exact. G = g R, the ring: residues are taken mod G.
// Scaled values are taken exactly: [x] = p + e with p = fl(S x) and e =
// fma(x, S, -p), the product's rounding error, itself a double (or within
// 2^-1074 of it where it underflows, which the spare terms below cover).
// - An on value a: 10^d a = N_a + (p - N_a) + e at scale 10^d, where p - N_a
//   is exact (the two lie within a factor 2 of each other, or N_a = 0), so
//   [a] = N_a R + phi_a with N_a a multiple of g (N_a R = 0 mod G) and
//   f_low <= phi_a <= f_high: R times the smallest x - |x| 2^-50 and the
//   largest x + |x| 2^-50, x = fl((p - N_a) + e) (one rounding of an exact
//   sum: within |x| 2^-50 of it).
// - An off value a: [a] = b_a + phi_a with b_a = round(p), an integer,
//   and |phi_a| <= f_off, the largest fl(|(p - b_a) + e|) (1 + 2^-50)
//   (at most about 1/2). Its residue is b_a mod G.
//
// Why a "nothing" is true. Take a prefix with partial sum s (a double: the
// walk's left fold; +0.0 for a whole size), r slots left, next slot at the
// cursor or after, and any completion a_1..a_r of finite values (a NaN or an
// infinity never passes: a sum that meets one stays non-finite) of which h
// are off values. Let F be the fold fl(...fl(s + a_1)... + a_r).
//  (1) A pass means |fl(F - t)| < tol, tol the double 1e-6. Rounding is
//      monotone and -tol and tol are doubles, so |F - t| >= tol in reals
//      would give |fl(F - t)| >= tol: a pass has |F - t| < tol in reals.
//  (2) r additions of a left fold: |F - (s + sum a)| <= g_r (|s| + sum |a|)
//      <= g_r (|s| + r A), g_r = r u / (1 - r u), u = 2^-53 (no underflow
//      term: an addition whose result is subnormal is exact; no overflow:
//      every partial sum is below 2^50 / S).
//  (3) So |s + sum a - t| < tol + g_r (|s| + r A) = tau, and in sub-units
//      |[s] + sum [a] - [t]| < S tau. Write sum [a] = J' + rho + Phi, with
//      J' = sum of the on values' N_a R (0 mod G), rho = sum of the off
//      values' b_a (an integer), and Phi in [-h f_off + (r - h) f_low,
//      h f_off + (r - h) f_high]. Then the integer J = J' + rho lies in the
//      open interval ([t] - [s] - b*, [t] - [s] + a*), with b* = S tau +
//      h f_off + (r - h) f_high and a* = S tau + h f_off - (r - h) f_low,
//      and J = rho (mod G).
//  (4) Computed: E = fl(margin g^_(r+2) fl(|s| + fl(r A))), margin >= 1, is
//      at least g_r (|s| + r A): g^_(r+2) (one division of exact operands)
//      is within a factor 1 - u of g_(r+2) >= (1 + 2/r) g_r, and the five
//      roundings lose less than that factor. base = fl(fl(fl(tol + E) S)
//      (1 + 2^-40)) >= S tau (three roundings of at most u each). [t] - [s]
//      = (p_t - p_s) + (e_t - e_s): the first difference is split exactly
//      into a double d1 and its rounding error (two-sum), d1 into I =
//      floor(d1) and the fraction d1 - I (both exact), and the rest, below
//      1/2 in magnitude, adds to that fraction as c with an error below
//      2^-50: [t] - [s] = I + c*, |c* - c| < 2^-50. The window's reaches
//      below and above, b = base + h f_off + (r - h) f_high + kSlack and
//      a = base + h f_off - (r - h) f_low + kSlack, and each of their terms
//      lie below G <= 2^12 in magnitude when the test refuses anything, so
//      their roundings and those of c - b and c + a are below 2^-40 each;
//      kSlack = 2^-36 covers them and c's error. So J - I lies in
//      [ceil(c - b), floor(c + a)].
//  (5) rho mod G is the sum mod G of h residues of off values at positions
//      >= cursor, which is what the reach table of that suffix holds for h
//      (an exact set: residue sums of every choice of h of those values);
//      the other r - h slots need that many on (or non-finite: counted as
//      on, which only adds choices) values at or after the cursor.
// nothing_passes(prefix) is true only when, for every h allowed by those
// counts, no residue of the table lies in {J mod G : J - I in [ceil(c - b),
// floor(c + a)]}: then by (1)-(5) no completion passes. size_has_nothing(k)
// is the same test for the empty prefix (s = +0.0, r = k, cursor 0); the
// fold from +0.0 adds +0.0 exactly first, so (2) holds with |s| = 0. Where
// the test refuses every h < r but not h = r, a passing completion holds r
// off values and nothing else; its next slot, the first of them, is then
// an off value at or after the cursor, so none whose next slot lies before
// the first such passes: heads_without_pass() skips to it.
//
// With no off values (all on the lattice) the prefix test refuses next to
// nothing that the size test let through (a prefix's sum lies on the
// lattice too), so prunes_prefixes() says whether asking it can pay. Values or targets beyond the bounds' range,
// partial sums beyond it, NaN partial sums: the check claims nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/prefix_check.hpp"

namespace corvant {

class LatticeCheck final : public PrefixCheck, public SizeCheck {
public:
    // Headroom over the fold's error bound (test hook: 0 drops the error
    // term, which breaks exactness).
    static constexpr double kDefaultMargin = 4.0;
    // Steps finer than 10^-5 are not tried: with the tolerance of 1e-6 a
    // window spans a fifth of such a step, and from 10^-6 on every residue.
    static constexpr int kMaxDecimals = 5;
    // A value within this many steps of a lattice point is on the lattice
    // (sums such as 0.1 + 0.2 land within 10^-16 of their cent).
    static constexpr double kOnSlack = 0x1p-20;
    // Covers the roundings in forming the residue window (argument, (4)),
    // in sub-units.
    static constexpr double kSlack = 0x1p-36;
    // Near a step: K times the offsets' spread stays below this share of
    // the ring (a window of every size then leaves a quarter of the
    // residues out, or more).
    static constexpr double kNearSpread = 0.75;
    // The guess near a step: the sample's offsets at most this (in steps).
    static constexpr double kNearGuessOffset = 0x1p-5;

    // O(n) (values in position order, without padding) and a table of
    // (off values + 1) x (min(max_slots, off values) + 1) residue sets.
    // Returns on(). Throws std::bad_alloc when the tables cannot be had.
    // offset_share scales the on values' measured offsets (test hook: 0
    // drops them, which breaks exactness near a step).
    bool build(std::span<const double> values, std::size_t max_slots, double target, double margin = kDefaultMargin,
               double offset_share = 1.0);

    // A guess whether building pays, from the first tuning::kLatticeSample
    // finite values: the target lies more than 2e-6 from the lattice of the
    // coarsest decimal step they all share (none, or the target on it and
    // the step finer than cents: from the points of the coarsest grid they
    // all lie near, by more than eight times their largest offset; none
    // either: false), so the check would likely rule out every size. O(1); it decides when the check is built,
    // never what it claims.
    static bool target_looks_off(std::span<const double> values, double target) noexcept;

    // Whether the check may claim anything (a lattice was found and the
    // bounds hold).
    bool on() const noexcept { return on_; }
    // Whether nothing_passes() can refuse a prefix that its size let
    // through: some values lie off the lattice, or every value near it.
    bool prunes_prefixes() const noexcept { return on_ && (off_count_ > 0 || near_); }

    bool size_has_nothing(std::size_t k) noexcept override { return rules_out_size(k); }
    bool rules_out_size(std::size_t k) const noexcept;
    bool nothing_passes(const Prefix& prefix) const noexcept;
    // n where nothing passes; the first off value at or after the cursor
    // where only off values may fill the slots left (no completion that
    // takes an on value passes, so its next slot is an off value: whole
    // units, six of them carrying a part of a cent, a prefix of one unit
    // amount goes on to the off values at once); else the cursor.
    std::size_t heads_without_pass(const Prefix& prefix, std::size_t n) const noexcept override;

    // The lattice found: a step of step() (within a rounding), on the
    // grid of 10^-decimals() or a half, a quarter or a fifth of it (-1: a
    // step the values share that is no decimal), with off_lattice() values
    // off it; sub_units() sub-units a grid step.
    int decimals() const noexcept { return decimals_; }
    double step() const noexcept { return static_cast<double>(step_units_) / steps_a_unit_; }
    std::size_t off_lattice() const noexcept { return off_count_; }
    std::int64_t sub_units() const noexcept { return sub_units_; }

private:
    // build() on the decimal step 10^-only_decimals alone, with at most
    // only_max_off values off it (only_decimals < 0: the step build()
    // chooses first).
    bool build_on(std::span<const double> values, std::size_t max_slots, double target, double margin,
                  double offset_share, int only_decimals, std::size_t only_max_off);
    // How many of the sizes 1..max_slots it rules out.
    std::size_t sizes_ruled_out() const noexcept;
    // The fewest off values h among r slots with which some completion may
    // pass (kNone: with no h), with `row` the first off value at or after
    // the cursor and `on_left` on values there, for the partial sum s
    // (abs_sum = |s|), [s] = sum_scaled + sum_error exactly.
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t fewest_off_passing(double sum_scaled, double sum_error, double abs_sum, std::size_t r, std::size_t row,
                                   std::size_t on_left) const noexcept;
    // A prefix as fewest_off_passing() takes it; false where the check
    // claims nothing.
    struct Located {
        double sum_scaled, sum_error, abs_sum;
        std::size_t row, on_left;
    };
    bool locate(const Prefix& prefix, Located& at) const noexcept;
    // Whether reach set (row, h) holds J mod G for some integer J in [lo, hi].
    bool reaches(std::size_t row, std::size_t h, std::int64_t lo, std::int64_t hi) const noexcept;
    const std::uint64_t* reach(std::size_t row, std::size_t h) const noexcept {
        return reach_.data() + (row * (max_off_ + 1) + h) * words_;
    }

    bool on_ = false;
    bool near_ = false;  // every value taken as on a step it lies near (argument: near a step)
    int decimals_ = 0;
    std::int64_t step_units_ = 1, sub_units_ = 1;
    std::uint64_t ring_ = 1;  // G = step_units_ * sub_units_
    std::size_t n_ = 0, max_slots_ = 0, off_count_ = 0, max_off_ = 0, words_ = 1;
    double steps_a_unit_ = 1.0;                        // 10^d, a near grid's or D
    double scale_ = 1.0;                               // S = 10^d R (or D R)
    double scaled_target_ = 0.0, target_error_ = 0.0;  // [t] = fl(S t) + its rounding error
    double largest_ = 0.0;                             // A: the largest finite magnitude
    double f_low_ = 0.0, f_high_ = 0.0, f_off_ = 0.0;
    std::vector<double> error_factor_;        // [r]: margin * g^_(r+2)
    std::vector<std::size_t> off_positions_;  // ascending
    // Reach sets: row i (off values i.. in position order), h in [0,
    // max_off_]: G bits each, bit j set when some h of those values have
    // residues summing to j mod G.
    std::vector<std::uint64_t> reach_;
};

}  // namespace corvant
