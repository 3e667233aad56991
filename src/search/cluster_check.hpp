// The cluster test: amounts that gather in a few tight clusters without
// being equal (a recurring fee varied by a fraction of a cent each time)
// reach, with r of them, only a union of ranges, one per way of taking r
// values from the clusters. A target outside every range of size k rules the
// size out in O(log) after one build; a prefix whose partial sum leaves the
// rest a target outside every range of its slots left is skipped.
//
// Units. Let A be the largest finite |v| and R the largest number of slots
// asked (at most kMaxSlots). Choose an exponent e with R (A 2^e + 2) <=
// 2^60: e = 59 - b - bit_width(R) for A < 2^b (at most kMaxExponent; a
// smaller e only loosens the bounds below). For a
// double x, fl(x 2^e) (a product by a power of two) is x 2^e exactly unless it
// is subnormal, where it is within 2^-1074 of it; so down(x) = floor(fl(x
// 2^e)) - 1 and up(x) = ceil(fl(x 2^e)) + 1 are integers with down(x) <= x 2^e
// <= up(x). Every integer formed below stays within 2^63 in magnitude.
//
// Clusters. The finite values, sorted, are cut into runs of consecutive
// values (clusters); cluster c holds m_c values, all within [L_c, H_c] 2^-e,
// L_c = down(its least), H_c = up(its largest). Any cut is exact: it decides
// only how much the test prunes.
//
// Reach sets. I_r (1 <= r <= R) is the union, over every choice of counts j_c
// with 0 <= j_c <= m_c and sum j_c = r, of the integer range [sum j_c L_c, sum
// j_c H_c] (integer sums: exact). Any r finite values of the list, in
// particular any r at or after a cursor, take some j_c from each cluster,
// so their real sum times 2^e lies in I_r. The ranges are kept sorted; two
// closer than a tolerance's width are merged into one (a superset: still
// exact). Past a budget of ranges the sets of the most slots are dropped
// (I_r is made from the sets of fewer slots only, and R shrinks: the units
// stay valid); where not even one slot fits, the build is refused.
//
// Why a "nothing" is true. Take a prefix with partial sum s (the walk's left
// fold, a finite double; +0.0 for a whole size), r slots left, and any
// completion a_1..a_r. A non-finite a_i makes the fold infinite or NaN, which
// never passes: let all be finite. Let F be the fold fl(...fl(s + a_1)... +
// a_r), t the target, tol the double 1e-6, u = 2^-53.
//  (1) A pass means |fl(F - t)| < tol. Rounding is monotone and -tol and tol
//      are doubles, so |F - t| >= tol in reals would give |fl(F - t)| >= tol:
//      a pass has |F - t| < tol in reals.
//  (2) r additions of a left fold: |F - (s + sum a)| <= g_r (|s| + sum |a|)
//      <= g_r (|s| + r A), g_r = r u / (1 - r u) (an addition whose result is
//      subnormal is exact; one that overflows leaves F infinite: no pass).
//  (3) So sum a 2^e lies in the open range ((t - s) 2^e - w 2^e, (t - s) 2^e
//      + w 2^e), w = tol + g_r (|s| + r A).
//  (4) Computed: E = fl(margin g^_(r+2) fl(|s| + fl(r A))), margin >= 1, is at
//      least g_r (|s| + r A): g^_(r+2) (one division of exact operands) is
//      within a factor 1 - u of g_(r+2) >= (1 + 2/r) g_r, and the five roundings
//      (this one, margin, r A, the sum and the product) lose less than that
//      factor. W = fl(fl(fl(tol + E)(1 + 2^-40)) 2^e) >=
//      w 2^e - 2^-1074 (two roundings of at most u each, then the power of
//      two), and Wi = ceil(W) + 1 >= w 2^e. T = fl(t 2^e) and P = fl(s 2^e)
//      are within 2^-1074 of t 2^e and s 2^e; with Ti = floor(T), Pi =
//      floor(P) (exact integers: the check claims nothing unless |T|, |P|
//      and W are at most 2^61), (t - s) 2^e lies in (Ti - Pi - 2, Ti - Pi + 2).
//  (5) So sum a 2^e lies in [Ti - Pi - 2 - Wi, Ti - Pi + 2 + Wi], and in I_r.
// nothing_passes(prefix) is true only when no range of I_r meets that
// interval: then by (1)-(5) no completion passes. size_has_nothing(k) is the
// same test for the empty prefix (s = +0.0, r = k): the fold adds +0.0 first,
// exactly. Slots left beyond R, a partial sum or target beyond the range of
// (4), a NaN partial sum: the check claims nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "search/prefix_check.hpp"

namespace corvant {

class ClusterCheck final : public PrefixCheck, public SizeCheck {
public:
    // Headroom over the fold's error bound (test hook: 0 drops the error
    // term, which breaks exactness).
    static constexpr double kDefaultMargin = 4.0;
    // Sizes and slots left beyond this are not served: the ranges of sums of
    // more values grow as the clusters to the power of the slots.
    static constexpr std::size_t kMaxSlots = 8;
    // The exponent's cap (values below 2^-940 gain nothing from a finer unit).
    static constexpr int kMaxExponent = 1000;

    // O(n log n) over the values (in position order, without padding), then
    // the ranges by clusters, for up to max_slots slots (fewer where the
    // ranges of more would exceed max_ranges: slots()). Returns on(): false
    // where the values do not cut into at most max_clusters clusters, not
    // even one slot's ranges fit, or the target is not finite. Throws std::bad_alloc when
    // the tables cannot be had.
    bool build(std::span<const double> values, std::size_t max_slots, double target, double margin,
               std::size_t max_clusters, std::size_t max_ranges);

    // A guess whether building pays, from tuning::kClusterSample values
    // spread over the list: most of them lie close to another (far closer
    // than the sample's spacing), and a good share without being equal.
    // O(1); it decides when the
    // check is built, never what it claims.
    static bool values_look_clustered(std::span<const double> values) noexcept;
    // A guess whether the target lies in a gap of the sums (small amounts
    // and a few large ones, a target above what the small reach and below
    // the large): the same sample, cut at its widest gap, reaches with r
    // values (r from tuning::kClusterGapMinSize to max_slots) near r + 1
    // ranges, and for some r the target lies clear of every one. O(1); it
    // decides when the check is built, never what it claims.
    static bool target_in_a_gap(std::span<const double> values, double target, std::size_t max_slots) noexcept;

    bool on() const noexcept { return on_; }
    std::size_t clusters() const noexcept { return clusters_; }
    std::size_t slots() const noexcept { return max_slots_; }
    // The share of the reach of kCoverSlots slots (or fewer, where it serves
    // fewer), from the least sum to the largest, that its ranges cover:
    // near 1, the test rules out little (spread values: one wide cluster).
    // More slots cover more of their reach (20 clusters: 2% at four slots,
    // 28% at six, 63% at eight), and still rule out sizes and prefixes of
    // fewer slots left.
    static constexpr std::size_t kCoverSlots = 3;
    double cover() const noexcept { return cover_; }
    // The ranges of sums of r values (1 <= r <= max slots), in units 2^-e.
    std::size_t ranges(std::size_t r) const noexcept { return r < reach_.size() ? reach_[r].size() : 0; }

    bool size_has_nothing(std::size_t k) noexcept override { return rules_out_size(k); }
    bool rules_out_size(std::size_t k) const noexcept;
    bool nothing_passes(const Prefix& prefix) const noexcept;
    std::size_t heads_without_pass(const Prefix& prefix, std::size_t n) const noexcept override {
        return nothing_passes(prefix) ? n : prefix.cursor;
    }

    struct Range {
        std::int64_t lo, hi;
    };

private:
    // Whether no r values of the list can complete partial sum s.
    bool misses(double s, std::size_t r) const noexcept;

    bool on_ = false;
    std::size_t max_slots_ = 0, clusters_ = 0;
    double cover_ = 1.0;
    double scale_ = 1.0;  // 2^e
    double target_ = 0.0;
    double largest_ = 0.0;                   // A
    std::vector<double> error_factor_;       // [r]: margin * g^_(r+2)
    std::vector<double> sum_bound_;          // [r]: fl(r A)
    std::vector<std::vector<Range>> reach_;  // [r]: I_r, sorted, disjoint
};

}  // namespace corvant
