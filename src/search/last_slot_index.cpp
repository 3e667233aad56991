#include "search/last_slot_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "search/monotone_search.hpp"
#include "search/tuning.hpp"

namespace corvant {

namespace {

// +inf sentinels after the values: the first guess reads up to i + 1 <= count + 2.
constexpr std::size_t kTailSentinels = 2;

}  // namespace

// Counts kept in bytes: the table is a quarter of the size, so the counting
// and the scatter update the near cache instead of missing it for each
// value. False (nothing written) when some bucket holds more than 255 values.
bool LastSlotIndex::counting_sort_small_buckets(const double* values, std::size_t n, std::size_t buckets) {
    small_count_.assign(buckets, 0);
    std::uint8_t* count = small_count_.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue;
        ++count[bucket_of(values[i])];
    }
    // A count that wrapped lost 256: the counts then fall short of the values.
    bucket_start_.resize(buckets + 1);
    std::uint32_t total = 1;  // index 0 holds the -inf sentinel
    for (std::size_t b = 0; b < buckets; ++b) {
        bucket_start_[b] = total;
        total += count[b];
    }
    bucket_start_[buckets] = total;
    if (total != count_ + 1) return false;
    // Backwards, each value to the last free slot of its bucket: stable.
    std::uint32_t* pos_out = position_.data();
    const std::uint32_t* start = bucket_start_.data();
    for (std::size_t i = n; i-- > 0;) {
        if (std::isnan(values[i])) continue;
        const std::size_t bucket = bucket_of(values[i]);
        pos_out[start[bucket] + --count[bucket]] = static_cast<std::uint32_t>(i);
    }
    return true;
}

void LastSlotIndex::counting_sort(const double* values, std::size_t n, std::size_t buckets) {
    bucket_start_.assign(buckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue;
        ++bucket_start_[bucket_of(values[i]) + 1];
    }
    // Prefix sums with the running total in a register (not read back from
    // the slot just stored). Index 0 holds the -inf sentinel.
    std::uint32_t total = 1;
    for (std::size_t b = 0; b <= buckets; ++b) {
        total += bucket_start_[b];
        bucket_start_[b] = total;
    }
    // bucket_start_[b] now holds the start of bucket b (counts went to b + 1).
    std::uint32_t* cursor = bucket_start_.data();
    std::uint32_t* pos_out = position_.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue;
        pos_out[cursor[bucket_of(values[i])]++] = static_cast<std::uint32_t>(i);  // recomputed: cheaper than stored
    }
    // Each cursor ended at its bucket's end, the next bucket's start: shift back.
    std::copy_backward(bucket_start_.begin(), bucket_start_.end() - 1, bucket_start_.end());
    bucket_start_[0] = 1;
}

void LastSlotIndex::build(const double* values, std::size_t n, const MatchWindow& window, Use use) {
    use_ = use;
    guide_.centre = (window.lo + window.hi) / 2;  // only steers the first guess
    guide_.lo = window.lo;
    guide_.hi = window.hi;

    // Buckets: a monotone map from a value to a bucket over the finite range.
    // Branch-free, with two chains of each: one running min/max waits on
    // each compare before the next (NaN and the infinities fall out of both).
    double low0 = INFINITY, low1 = INFINITY, high0 = -INFINITY, high1 = -INFINITY;
    std::size_t nans = 0;
    const auto take = [&nans](double x, double& low, double& high) {
        nans += x != x;
        const bool finite = std::fabs(x) < INFINITY;
        const double for_low = finite ? x : INFINITY, for_high = finite ? x : -INFINITY;
        low = for_low < low ? for_low : low;
        high = for_high > high ? for_high : high;
    };
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        take(values[i], low0, high0);
        take(values[i + 1], low1, high1);
    }
    if (i < n) take(values[i], low0, high0);
    const double low = std::min(low0, low1), high = std::max(high0, high1);
    const std::size_t m = n - nans;
    count_ = m;
    std::size_t buckets = 1;
    guide_.low_value = 0.0;
    guide_.scale = 0.0;
    if (high > low) {
        // About 4 buckets per value while the table stays in the near
        // caches, 2 beyond (the build then waits on memory less); more for
        // pair rows, which probe it far more often. Bucket numbers must fit
        // a signed 32-bit index too.
        const std::size_t per_value = use == Use::pair_rows && m <= tuning::kFineBucketsMaxValues
                                          ? tuning::kBucketsPerValueFine
                                      : m <= tuning::kNearCacheValues ? tuning::kBucketsPerValueNear
                                                                      : tuning::kBucketsPerValueFar;
        buckets =
            std::min<std::size_t>(std::max<std::size_t>(per_value * m, tuning::kMinBuckets), std::size_t{1} << 30);
        const double range = high - low;
        const double scale = static_cast<double>(buckets) / range;
        if (std::isfinite(range) && std::isfinite(scale) && scale > 0.0) {
            guide_.low_value = low;
            guide_.scale = scale;
        } else {
            buckets = 1;
        }
    }
    last_bucket_ = static_cast<double>(buckets - 1);
    guide_.guess_last = static_cast<double>(buckets);  // bucket_start_[buckets] is the end

    sorted_.resize(m + 1 + kTailSentinels);
    position_.resize(m + 1 + kTailSentinels);
    sorted_[0] = -INFINITY;
    position_[0] = 0;
    for (std::size_t j = m + 1; j < sorted_.size(); ++j) {
        sorted_[j] = INFINITY;
        position_[j] = 0;
    }
    // Counting sort by bucket; stable, so equal values keep position order.
    // The scatter stores only each value's position; values are gathered in
    // order afterwards (loads overlap far better than stores that miss the
    // near cache).
    if (!counting_sort_small_buckets(values, n, buckets)) counting_sort(values, n, buckets);
    std::uint32_t* pos_out = position_.data();
    for (std::size_t j = 1; j <= m; ++j) sorted_[j] = values[pos_out[j]];

    // Only values within one bucket can be out of order: one insertion pass
    // over the whole array (stable, so equal values stay in position order)
    // costs little more than a read when buckets hold one value or none.
    // Crowded buckets (many distinct values in a narrow range) get a sort.
    double* sv = sorted_.data();
    std::uint32_t* pos = position_.data();
    for (std::size_t j = 2; j <= m; ++j) {
        if (!(sv[j] < sv[j - 1])) continue;
        const double x = sv[j];
        const std::uint32_t p = pos[j];
        std::size_t k = j;
        for (; sv[k - 1] > x && j - k < tuning::kInsertionLimit; --k) {  // sv[0] = -inf stops it
            sv[k] = sv[k - 1];
            pos[k] = pos[k - 1];
        }
        sv[k] = x;
        pos[k] = p;
        if (sv[k - 1] > x) {
            // Far out of place: sort this value's whole bucket instead.
            const std::size_t bucket = bucket_of(x);
            const std::size_t begin = bucket_start_[bucket], end = bucket_start_[bucket + 1];
            std::vector<std::pair<double, std::uint32_t>> run;
            run.reserve(end - begin);
            for (std::size_t t = begin; t < end; ++t) run.emplace_back(sv[t], pos[t]);
            std::stable_sort(run.begin(), run.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
            for (std::size_t t = begin; t < end; ++t) {
                sv[t] = run[t - begin].first;
                pos[t] = run[t - begin].second;
            }
            j = end - 1;
        }
    }
    guide_.bucket_start = bucket_start_.data();
    guide_.sorted = sorted_.data();
}

std::size_t LastSlotIndex::equal_run_end(std::size_t j) const noexcept {
    const double* sv = sorted_.data();
    const std::size_t m = count_;
    return first_true(j + 1, j, m + 1, [&](std::size_t t) { return t > m || sv[t] > sv[j]; });
}

std::size_t LastSlotIndex::first_passing_near(double s, std::size_t f, std::size_t guess) const noexcept {
    const double* sv = sorted_.data();
    const std::size_t m = count_;
    // Every sum below the window, or every sum above it (all values equal,
    // for one): nothing to search.
    const double lo = guide_.lo, hi = guide_.hi;
    if (s + sv[m] < lo || s + sv[1] > hi) return kNone;
    // Jump over whole runs of equal values first: wide runs are common.
    std::size_t hint = std::min(guess, m + 1);
    for (std::size_t jumps = 0; jumps < tuning::kRunJumps && hint <= m && s + sv[hint] < lo; ++jumps) {
        hint = equal_run_end(hint);
    }
    // Run [L, R): s + sv[j] >= lo from L on, > hi from R on (sentinels settle the ends).
    const std::size_t L = first_true(hint, 0, m + 1, [&](std::size_t j) { return s + sv[j] >= lo; });
    const std::size_t R = first_true(L, L - 1, m + 1, [&](std::size_t j) { return s + sv[j] > hi; });
    if (L == R) return kNone;
    const std::uint32_t* pos = position_.data();
    std::size_t best = kNone;
    if (R - L <= tuning::kScanWholeRun) {
        for (std::size_t j = L; j < R; ++j) {
            if (pos[j] >= f && pos[j] < best) best = pos[j];
        }
        return best;
    }
    std::size_t groups = 0;
    for (std::size_t j = L, next; j < R; j = next) {
        if (++groups > tuning::kMaxGroupsPerQuery) return kTooWide;
        next = equal_run_end(j);
        const std::uint32_t* end = pos + next;
        const std::uint32_t* at = std::lower_bound(pos + j, end, static_cast<std::uint32_t>(f));
        if (at != end && *at < best) best = *at;
    }
    return best;
}

}  // namespace corvant
