#include "search/cluster_check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "search/search_types.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

constexpr double kUnitRoundoff = 0x1p-53;
// The largest |T|, |P| and W the test takes (argument, (4)).
constexpr double kLargestScaled = 0x1p61;
constexpr std::int64_t kLargestGap = std::int64_t{1} << 60;

// Merges `ranges`, runs each sorted by their lower ends that begin at
// `starts`, into one sorted list, joining those that overlap or lie within
// `gap` of each other.
void merge_ranges(std::vector<ClusterCheck::Range>& ranges, std::span<const std::size_t> starts, std::int64_t gap) {
    const auto by_lo = [](const ClusterCheck::Range& a, const ClusterCheck::Range& b) { return a.lo < b.lo; };
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const auto end =
            i + 1 < starts.size() ? ranges.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]) : ranges.end();
        std::inplace_merge(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(starts[i]), end, by_lo);
    }
    std::size_t out = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].lo <= ranges[out].hi + gap) {
            ranges[out].hi = std::max(ranges[out].hi, ranges[i].hi);
        } else {
            ranges[++out] = ranges[i];
        }
    }
    if (!ranges.empty()) ranges.resize(out + 1);
}

}  // namespace

bool ClusterCheck::build(std::span<const double> values, std::size_t max_slots, double target, double margin,
                         std::size_t max_clusters, std::size_t max_ranges) {
    on_ = false;
    cover_ = 1.0;
    reach_.clear();
    max_slots_ = std::min(max_slots, kMaxSlots);
    if (max_slots_ == 0 || !std::isfinite(target)) return false;

    std::vector<double> sorted;
    sorted.reserve(values.size());
    largest_ = 0.0;
    for (const double v : values) {
        if (!std::isfinite(v)) continue;  // never in a passing combination
        sorted.push_back(v);
        largest_ = std::max(largest_, std::fabs(v));
    }
    if (sorted.empty()) return false;
    std::sort(sorted.begin(), sorted.end());

    // The cut: at every change of value where the distinct values are few,
    // else where a gap is far wider than the typical one (the median gap).
    std::size_t distinct = 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] != sorted[i - 1]) ++distinct;
    }
    double threshold = 0.0;
    if (distinct > max_clusters) {
        // The gaps between distinct values: where half the entries repeat
        // a fee exactly, the zero gaps would make the median zero.
        std::vector<double> gaps;
        gaps.reserve(distinct - 1);
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (sorted[i] != sorted[i - 1]) gaps.push_back(sorted[i] - sorted[i - 1]);
        }
        const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
        std::nth_element(gaps.begin(), middle, gaps.end());
        threshold = *middle * tuning::kClusterGapRatio;
    }
    std::vector<std::size_t> starts;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] - sorted[i - 1] > threshold) starts.push_back(i);
    }
    if (starts.size() >= max_clusters) {
        // Too many cuts: the widest of them (small amounts and a few large
        // ones spread far apart: the gap between the two kinds, and the
        // widest among the large). Fewer cuts only prune less. (Cuts at
        // every change of value never number so many.)
        if (max_clusters < 2) return false;
        const auto gap_at = [&](std::size_t i) { return sorted[i] - sorted[i - 1]; };
        const auto keep = starts.begin() + static_cast<std::ptrdiff_t>(max_clusters - 1);
        std::nth_element(starts.begin(), keep - 1, starts.end(),
                         [&](std::size_t a, std::size_t b) { return gap_at(a) > gap_at(b); });
        starts.erase(keep, starts.end());
        std::sort(starts.begin(), starts.end());
    }
    starts.insert(starts.begin(), 0);
    clusters_ = starts.size();

    // Units of 2^-e: R (A 2^e + 2) <= 2^60 (argument, Units).
    int e = 0;
    if (largest_ > 0.0) {
        int exponent = 0;
        (void)std::frexp(largest_, &exponent);  // A < 2^exponent
        e = std::min(59 - exponent - static_cast<int>(std::bit_width(max_slots_)), kMaxExponent);
    }
    scale_ = std::ldexp(1.0, e);
    target_ = target;
    const auto down = [&](double x) { return static_cast<std::int64_t>(std::floor(x * scale_)) - 1; };
    const auto up = [&](double x) { return static_cast<std::int64_t>(std::ceil(x * scale_)) + 1; };
    // Ranges closer than a tolerance apart are merged: a window is wider.
    const double tol_units = kTolerance * scale_;
    const std::int64_t gap =
        tol_units >= static_cast<double>(kLargestGap) ? kLargestGap : static_cast<std::int64_t>(tol_units);

    reach_.assign(max_slots_ + 1, {});
    reach_[0].push_back({0, 0});
    std::vector<Range> next;
    std::vector<std::size_t> runs;
    for (std::size_t c = 0; c < clusters_; ++c) {
        const std::size_t first = starts[c];
        const std::size_t end = c + 1 < clusters_ ? starts[c + 1] : sorted.size();
        const std::int64_t lo = down(sorted[first]);
        const std::int64_t hi = up(sorted[end - 1]);
        const std::size_t count = end - first;
        // Sizes downwards: reach_[j - t] still holds the sets without this cluster.
        for (std::size_t j = max_slots_; j >= 1; --j) {
            next = reach_[j];
            runs.assign(1, 0);
            for (std::size_t t = 1; t <= std::min(count, j); ++t) {
                // Shifting keeps a set sorted by its lower ends.
                const auto ti = static_cast<std::int64_t>(t);
                runs.push_back(next.size());
                for (const Range& r : reach_[j - t]) next.push_back({r.lo + ti * lo, r.hi + ti * hi});
            }
            merge_ranges(next, runs, gap);
            reach_[j].swap(next);
            // Past the budget, the most slots go first: the sets of fewer
            // slots never read them. Checked after each set, so that the
            // sets held at once stay near the budget.
            std::size_t total = 0;
            for (const auto& set : reach_) total += set.size();
            while (total > max_ranges && max_slots_ > 0) {
                total -= reach_.back().size();
                reach_.pop_back();
                --max_slots_;
            }
            if (max_slots_ == 0) {
                reach_.clear();
                return false;
            }
            if (j > max_slots_) j = max_slots_ + 1;  // the sets above are gone
        }
    }
    // The sets stay for the call: give back what the merges left spare.
    next = std::vector<Range>();
    for (auto& set : reach_) set.shrink_to_fit();

    const std::vector<Range>& most = reach_[std::min<std::size_t>(max_slots_, kCoverSlots)];
    if (!most.empty()) {
        double covered = 0.0;
        for (const Range& r : most) covered += static_cast<double>(r.hi - r.lo);
        const double span = static_cast<double>(most.back().hi - most.front().lo);
        cover_ = span > 0.0 ? covered / span : 1.0;
    }

    error_factor_.assign(max_slots_ + 1, 0.0);
    sum_bound_.assign(max_slots_ + 1, 0.0);
    for (std::size_t r = 1; r <= max_slots_; ++r) {
        const double ru = static_cast<double>(r + 2) * kUnitRoundoff;
        error_factor_[r] = margin * (ru / (1.0 - ru));
        sum_bound_[r] = static_cast<double>(r) * largest_;
    }
    on_ = true;
    return true;
}

bool ClusterCheck::misses(double s, std::size_t r) const noexcept {
    if (!on_ || r == 0 || r > max_slots_) return false;
    const double error = error_factor_[r] * (std::fabs(s) + sum_bound_[r]);
    const double width = (kTolerance + error) * (1.0 + 0x1p-40) * scale_;
    const double t = target_ * scale_;
    const double p = s * scale_;
    // NaN fails every one of these: the check then claims nothing.
    if (!(width <= kLargestScaled) || !(std::fabs(t) <= kLargestScaled) || !(std::fabs(p) <= kLargestScaled)) {
        return false;
    }
    const std::int64_t reach = static_cast<std::int64_t>(std::ceil(width)) + 3;
    const std::int64_t mid = static_cast<std::int64_t>(std::floor(t)) - static_cast<std::int64_t>(std::floor(p));
    const std::int64_t lo = mid - reach;
    const std::int64_t hi = mid + reach;
    const std::vector<Range>& set = reach_[r];
    const auto it = std::partition_point(set.begin(), set.end(), [lo](const Range& x) { return x.hi < lo; });
    return it == set.end() || it->lo > hi;
}

bool ClusterCheck::rules_out_size(std::size_t k) const noexcept { return misses(0.0, k); }

bool ClusterCheck::nothing_passes(const Prefix& prefix) const noexcept {
    return misses(prefix.partial_sum, prefix.slots_left);
}

namespace {

// The glances' sample: tuning::kClusterSample values spread over the list,
// its finite ones sorted; their count, or 0 where the list is shorter than
// the sample or fewer than half of them are finite.
using Sample = std::array<double, tuning::kClusterSample>;
std::size_t sorted_sample(std::span<const double> values, Sample& sample) noexcept {
    const std::size_t n = values.size();
    if (n < sample.size()) return 0;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const double v = values[i * n / sample.size()];
        if (std::isfinite(v)) sample[taken++] = v;
    }
    if (taken < sample.size() / 2) return 0;
    std::sort(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
}

}  // namespace

bool ClusterCheck::target_in_a_gap(std::span<const double> values, double target, std::size_t max_slots) noexcept {
    const std::size_t slots = std::min(max_slots, kMaxSlots);
    if (slots < tuning::kClusterGapMinSize || !std::isfinite(target)) return false;
    Sample sample;
    const std::size_t taken = sorted_sample(values, sample);
    if (taken == 0) return false;
    // The sample cut at each of its gaps: r values take j from above it and
    // r - j from below, so their sums lie near r + 1 ranges. The list's
    // extremes of each part lie beyond the sample's by about the part's
    // spacing (its spread over its count; a few large ones spread far apart
    // leave the gap the bound, a quarter of it): each range is widened by
    // that much a value. The target between the least and the largest sum
    // of some size, and clear of every range of it, is taken to lie in a gap.
    for (std::size_t cut = 1; cut < taken; ++cut) {
        const double gap = sample[cut] - sample[cut - 1];
        if (!(gap > 0.0) || !std::isfinite(gap)) continue;
        const double low_min = sample[0], low_max = sample[cut - 1];
        const double high_min = sample[cut], high_max = sample[taken - 1];
        const double low_pad = std::min((low_max - low_min) / static_cast<double>(cut), gap / 4.0);
        const double high_pad = std::min((high_max - high_min) / static_cast<double>(taken - cut), gap / 4.0);
        for (std::size_t r = tuning::kClusterGapMinSize; r <= slots; ++r) {
            // Between the least and the largest sum (beyond them is the
            // reach check's), and in no range.
            const double rr = static_cast<double>(r);
            bool near_one = !(target > rr * low_min && target < rr * high_max);
            for (std::size_t j = 0; j <= r && !near_one; ++j) {
                const double above = static_cast<double>(j), below = static_cast<double>(r - j);
                const double pad = above * high_pad + below * low_pad;
                const double lo = above * high_min + below * low_min - pad;
                const double hi = above * high_max + below * low_max + pad;
                near_one = target > lo && target < hi;
            }
            if (!near_one) return true;
        }
    }
    return false;
}

bool ClusterCheck::values_look_clustered(std::span<const double> values) noexcept {
    Sample sample;
    const std::size_t taken = sorted_sample(values, sample);
    if (taken == 0) return false;
    // Close: far closer than the mean spacing of the middle half of the
    // sample (a few outliers, as lognormal amounts have, do not widen it).
    const double spread = sample[taken * 3 / 4] - sample[taken / 4];
    if (!(spread > 0.0) || !std::isfinite(spread)) return false;
    const double close = spread / (static_cast<double>(taken / 2) * tuning::kClusterCloseRatio);
    std::size_t equal = 0, near = 0;
    for (std::size_t i = 1; i < taken; ++i) {
        const double gap = sample[i] - sample[i - 1];
        if (gap == 0.0) {
            ++equal;
        } else if (gap <= close) {
            ++near;
        }
    }
    // Close but unequal for a good share of the gaps; equal ones count
    // towards the clustering (fees, some repeated exactly, some varied).
    return near * tuning::kClusterNearShare >= taken && (near + equal) * 2 >= taken;
}

}  // namespace corvant
