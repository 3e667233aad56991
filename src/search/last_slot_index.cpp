#include "last_slot_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace corvant {

namespace {

// Order-preserving key of a non-NaN double, -0.0 folded onto +0.0 so that
// equal values share a key and stay in position order after a stable sort.
std::uint64_t sort_key(double x) noexcept {
    if (x == 0.0) x = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_sort_key(std::uint64_t key) noexcept {
    const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
    return std::bit_cast<double>(bits);
}

// Stable least-significant-digit radix sort of (keys, payload), skipping the
// digits that every key shares.
void radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& payload,
                std::vector<std::uint64_t>& keys_tmp, std::vector<std::uint32_t>& payload_tmp, std::size_t count) {
    constexpr unsigned kDigitBits = 11;
    constexpr unsigned kDigits = 6;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    std::vector<std::array<std::uint32_t, kBuckets>> histogram(kDigits);
    for (auto& h : histogram) h.fill(0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t key = keys[i];
        for (unsigned d = 0; d < kDigits; ++d) ++histogram[d][(key >> (d * kDigitBits)) & (kBuckets - 1)];
    }
    keys_tmp.resize(count);
    payload_tmp.resize(count);
    for (unsigned d = 0; d < kDigits; ++d) {
        auto& h = histogram[d];
        const unsigned shift = d * kDigitBits;
        if (h[(keys[0] >> shift) & (kBuckets - 1)] == count) continue;  // one digit value: order kept
        std::uint32_t sum = 0;
        for (auto& slot : h) {
            const std::uint32_t here = slot;
            slot = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t at = h[(keys[i] >> shift) & (kBuckets - 1)]++;
            keys_tmp[at] = keys[i];
            payload_tmp[at] = payload[i];
        }
        keys.swap(keys_tmp);
        payload.swap(payload_tmp);
    }
}

// First index in (known_false, known_true] where the monotone `pred` holds,
// galloping out from `hint` (a run boundary is usually close to it).
template <class Pred>
std::size_t first_true(std::size_t hint, std::size_t known_false, std::size_t known_true, Pred pred) {
    std::size_t bad = known_false, good = known_true;
    std::size_t step = 1;
    if (pred(hint)) {
        good = hint;
        while (good - bad > step) {
            const std::size_t probe = good - step;
            if (!pred(probe)) {
                bad = probe;
                break;
            }
            good = probe;
            step *= 2;
        }
    } else {
        bad = hint;
        while (good - bad > step) {
            const std::size_t probe = bad + step;
            if (pred(probe)) {
                good = probe;
                break;
            }
            bad = probe;
            step *= 2;
        }
    }
    while (good - bad > 1) {
        const std::size_t mid = bad + (good - bad) / 2;
        if (pred(mid)) good = mid; else bad = mid;
    }
    return good;
}

// Runs of equal values are searched by bisection (positions ascend within
// one); a run holding more distinct values than this goes to the scan.
constexpr std::size_t kMaxGroupsPerQuery = 8;
constexpr std::size_t kScanWholeRun = 16;

}  // namespace

void LastSlotIndex::build(const double* values, std::size_t n, const MatchWindow& window) {
    target_ = (window.lo + window.hi) / 2;  // only steers the first guess
    lo_ = window.lo;
    hi_ = window.hi;
    keys_.resize(n);
    pos_tmp_.resize(n);
    std::vector<std::uint32_t>& order = position_;
    order.resize(n + 2);
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue;
        keys_[m] = sort_key(values[i]);
        order[m] = static_cast<std::uint32_t>(i);
        ++m;
    }
    count_ = m;
    if (m > 1) radix_sort(keys_, order, keys_tmp_, pos_tmp_, m);
    // Shift into place behind the -inf sentinel.
    order.resize(m + 2);
    std::copy_backward(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(m), order.begin() + static_cast<std::ptrdiff_t>(m + 1));
    order[0] = 0;
    order[m + 1] = 0;
    sorted_.resize(m + 2);
    sorted_[0] = -INFINITY;
    sorted_[m + 1] = INFINITY;
    for (std::size_t j = 0; j < m; ++j) sorted_[j + 1] = from_sort_key(keys_[j]);

    group_end_.resize(m + 2);
    for (std::size_t j = m; j >= 1; --j) {
        group_end_[j] = (j < m && sorted_[j + 1] == sorted_[j]) ? group_end_[j + 1] : static_cast<std::uint32_t>(j + 1);
    }

    // Buckets over the finite values: a monotone map from a sum's value to a
    // first guess of its place in sorted order.
    std::size_t lowest = 1, highest = m;
    while (lowest <= m && !std::isfinite(sorted_[lowest])) ++lowest;
    while (highest >= 1 && !std::isfinite(sorted_[highest])) --highest;
    std::size_t buckets = 1;
    low_value_ = 0.0;
    scale_ = 0.0;
    if (lowest < highest && sorted_[highest] > sorted_[lowest]) {
        buckets = std::bit_ceil(std::max<std::size_t>(4 * m, 16));
        const double range = sorted_[highest] - sorted_[lowest];
        const double scale = static_cast<double>(buckets) / range;
        if (std::isfinite(range) && std::isfinite(scale) && scale > 0.0) {
            low_value_ = sorted_[lowest];
            scale_ = scale;
        } else {
            buckets = 1;
        }
    }
    last_bucket_ = static_cast<double>(buckets - 1);
    bucket_start_.resize(buckets);
    std::size_t b = 0;
    for (std::size_t j = 1; j <= m; ++j) {
        const std::size_t bucket = bucket_of(sorted_[j]);
        while (b <= bucket) bucket_start_[b++] = static_cast<std::uint32_t>(j);
    }
    while (b < buckets) bucket_start_[b++] = static_cast<std::uint32_t>(m + 1);
}

std::size_t LastSlotIndex::first_passing_near(double s, std::size_t f, std::uint32_t guess) const noexcept {
    const double* sv = sorted_.data();
    const std::size_t m = count_;
    // Run [L, R): s + sv[j] >= lo from L on, > hi from R on (sentinels settle the ends).
    const std::size_t L = first_true(guess, 0, m + 1, [&](std::size_t j) { return s + sv[j] >= lo_; });
    const std::size_t R = first_true(L, L - 1, m + 1, [&](std::size_t j) { return s + sv[j] > hi_; });
    if (L == R) return kNone;
    const std::uint32_t* pos = position_.data();
    std::size_t best = kNone;
    if (R - L <= kScanWholeRun) {
        for (std::size_t j = L; j < R; ++j) {
            if (pos[j] >= f && pos[j] < best) best = pos[j];
        }
        return best;
    }
    std::size_t groups = 0;
    for (std::size_t j = L; j < R; j = group_end_[j]) {
        if (++groups > kMaxGroupsPerQuery) return kTooWide;
        const std::uint32_t* end = pos + group_end_[j];
        const std::uint32_t* at = std::lower_bound(pos + j, end, static_cast<std::uint32_t>(f));
        if (at != end && *at < best) best = *at;
    }
    return best;
}

}  // namespace corvant
