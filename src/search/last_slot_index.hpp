// An exact index over the values for the last slot of a combination.
//
// For a finite prefix sum s, fl(s + v) is monotone in v and the pass test is
// a closed range of sums, so the values that pass form one contiguous run in
// sorted order (NaN left out). The run is found with the exact test on the
// values themselves (never on t - s, which rounds differently); the answer
// is then the smallest position at or after f among the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/kernels/index_guide.hpp"
#include "search/match_window.hpp"

namespace corvant {

class LastSlotIndex {
public:
    // Answers from first_passing beyond positions.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kTooWide = static_cast<std::size_t>(-2);  // ask the exhaustive scan
    // Positions and sorted indices are kept as 32-bit numbers (the vector
    // probes convert bucket numbers to signed 32-bit integers).
    static constexpr std::size_t kMaxEntries = 0x7fffff00;

    // What it is built for: the last slot of each prefix, or pair rows
    // (every head of a row probes it: finer buckets, tuning.hpp).
    enum class Use : std::uint8_t { last_slot, pair_rows };

    // Rebuilds for values[0..n) (n <= kMaxEntries), reusing storage.
    void build(const double* values, std::size_t n, const MatchWindow& window, Use use = Use::last_slot);

    // What the kernels' probes read (valid until the next build).
    const IndexGuide& guide() const noexcept { return guide_; }
    // The values that are not NaN, and the position of each in ascending
    // order of value (equal values: ascending position); the values in that
    // order are guide().sorted + 1.
    std::size_t count() const noexcept { return count_; }
    Use use() const noexcept { return use_; }
    const std::uint32_t* sorted_positions() const noexcept { return position_.data() + 1; }
    // The storage it holds.
    std::size_t bytes() const noexcept {
        return sorted_.capacity() * sizeof(double) +
               (position_.capacity() + bucket_start_.capacity()) * sizeof(std::uint32_t) + small_count_.capacity();
    }

    // The smallest c >= f with s + values[c] passing, kNone, or kTooWide when
    // the run spans too many distinct values to answer cheaply. s finite.
    std::size_t first_passing(double s, std::size_t f) const noexcept {
        // Usually the bucket of t - s holds at most one value below t - s:
        // the run's place is then just before index i or just after it.
        // Sums grow with the index, so below lo at one index and above hi at
        // the next is an empty run; otherwise the run is searched from here.
        const std::uint32_t i = bucket_start_[guess_bucket(guide_, s)];
        const double x = s + sorted_[i];
        const double lo = guide_.lo, hi = guide_.hi;
        if ((s + sorted_[i - 1] < lo && x > hi) || (x < lo && s + sorted_[i + 1] > hi)) return kNone;
        return first_passing_near(s, f, i);
    }

private:
    // The bucket of a value (index_guide.hpp): branch-free since which side of
    // the range a sum falls on is unpredictable. Values use last = buckets - 1;
    // guesses may land one further, on the end of the values (for a t - s
    // above them all).
    std::size_t bucket_of(double x) const noexcept {
        return scalar_bucket(x, guide_.low_value, guide_.scale, last_bucket_);
    }
    std::size_t first_passing_near(double s, std::size_t f, std::size_t guess) const noexcept;
    // Fill bucket_start_ and position_ (stable by bucket) for count_ values.
    bool counting_sort_small_buckets(const double* values, std::size_t n, std::size_t buckets);
    void counting_sort(const double* values, std::size_t n, std::size_t buckets);
    // First index after the run of values equal to sorted_[j] (1 <= j <= count).
    std::size_t equal_run_end(std::size_t j) const noexcept;

    IndexGuide guide_;                         // the guess point, the window and the bucket map
    double last_bucket_ = 0.0;                 // the values' last bucket
    std::size_t count_ = 0;                    // values that are not NaN
    Use use_ = Use::last_slot;                 // what it was last built for
    std::vector<double> sorted_;               // -inf, the values ascending, +inf x4
    std::vector<std::uint32_t> position_;      // position of each sorted value (equal values: ascending)
    std::vector<std::uint32_t> bucket_start_;  // first sorted index whose bucket is >= b
    std::vector<std::uint8_t> small_count_;    // values in each bucket, while building
};

}  // namespace corvant
