// An exact index over the values for the last slot of a combination.
//
// For a finite prefix sum s, fl(s + v) is monotone in v and the pass test is
// a closed range of sums, so the values that pass form one contiguous run in
// sorted order (NaN left out). The run is found with the exact test (each
// boundary checked on the values themselves, not on t - s); the answer is
// then the smallest position at or after f among the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match_window.hpp"

namespace corvant {

class LastSlotIndex {
public:
    // Answers from first_passing beyond positions.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kTooWide = static_cast<std::size_t>(-2);  // ask the exhaustive scan
    // Positions are kept as 32-bit numbers.
    static constexpr std::size_t kMaxEntries = 0x7fffffff;

    // Rebuilds for values[0..n) (n <= kMaxEntries), reusing storage.
    void build(const double* values, std::size_t n, const MatchWindow& window);

    // The smallest c >= f with s + values[c] passing, kNone, or kTooWide when
    // the run spans too many distinct values to answer cheaply. s finite.
    std::size_t first_passing(double s, std::size_t f) const noexcept {
        const double* sv = sorted_.data();
        const std::uint32_t i = bucket_start_[bucket_of(target_ - s)];
        // Usual case: the guess sits exactly on an empty run.
        if (s + sv[i - 1] < lo_ && s + sv[i] > hi_) return kNone;
        return first_passing_near(s, f, i);
    }

private:
    std::size_t bucket_of(double x) const noexcept {
        if (!(x > low_value_)) return 0;
        const double q = (x - low_value_) * scale_;
        if (!(q < last_bucket_)) return static_cast<std::size_t>(last_bucket_);
        return static_cast<std::size_t>(q);
    }
    std::size_t first_passing_near(double s, std::size_t f, std::uint32_t guess) const noexcept;

    double target_ = 0.0, lo_ = 0.0, hi_ = 0.0;
    double low_value_ = 0.0, scale_ = 0.0, last_bucket_ = 0.0;
    std::size_t count_ = 0;                 // values that are not NaN
    std::vector<double> sorted_;            // -inf, the values ascending, +inf
    std::vector<std::uint32_t> position_;   // position of each sorted value
    std::vector<std::uint32_t> group_end_;  // first index after its run of equal values
    std::vector<std::uint32_t> bucket_start_;  // first sorted index whose bucket is >= b
    // Sorting scratch.
    std::vector<std::uint64_t> keys_, keys_tmp_;
    std::vector<std::uint32_t> pos_tmp_;
};

}  // namespace corvant
