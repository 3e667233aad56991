// The planner's cost model: the work done, when to plan next, and every
// bill, in one unit: combinations the tiles try in the same time (about 10
// a nanosecond with the AVX-512 kernels; tuning.hpp says how each cost was
// measured). Completions report their work in that unit (strategy.hpp:
// Attempt); the formulas every bill shares are here, once.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "search/tuning.hpp"

namespace corvant {

// C(n, k) exactly, for the small k of the bills (each step's product is a
// multiple of i, so the division is exact; no overflow for k <= 3 below n
// = 2^21).
constexpr std::uint64_t choose(std::uint64_t n, std::uint64_t k) noexcept {
    if (k > n) return 0;
    std::uint64_t c = 1;
    for (std::uint64_t i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
}

// C(n, k) as a double, for sizes whose counts overflow 64 bits.
inline double choose_real(std::size_t n, std::size_t k) noexcept {
    if (k > n) return 0.0;
    double c = 1.0;
    for (std::size_t i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
    return c;
}

// The pairs (b, c), from <= b < to, b < c < n: what the pair tile tries on
// heads [from, to), the sum of n - 1 - b over them.
constexpr std::uint64_t pairs_tried(std::uint64_t n, std::uint64_t from, std::uint64_t to) noexcept {
    const std::uint64_t heads = to - from;
    return heads * (n - 1 - from) - heads * (heads - 1) / 2;
}

// What the methods that a method on trial replaces would have cost on heads
// [from, to) with `slots` slots left (2 to 4). Each head q leaves m = n - 1
// - q positions to the slots after it, which the next method down completes:
// the row tile (m tries) after a head of two slots; the tiles or the
// last-slot index, whichever costs less (C(m, 2) tries or m probes), after a
// head of three; the pair tail index's rows (m lanes) after a head of four.
// In closed form over m in [n - to, n - 1 - from]: the rows are as cheap to
// probe as this sum would be to run.
inline std::uint64_t replaced_work(std::uint64_t n, std::size_t slots, std::uint64_t from, std::uint64_t to) noexcept {
    assert(slots >= 2 && slots <= 4 && from <= to && to < n);
    const std::uint64_t lo = n - to, hi = n - 1 - from;
    const auto sum_m = [](std::uint64_t a, std::uint64_t b) { return a > b ? 0 : (a + b) * (b - a + 1) / 2; };
    // The sum of C(m, 2) over m in [a, b] is C(b + 1, 3) - C(a, 3).
    const auto sum_pairs = [](std::uint64_t a, std::uint64_t b) { return a > b ? 0 : choose(b + 1, 3) - choose(a, 3); };
    if (slots == 2) return pairs_tried(n, from, to);
    if (slots == 3) {
        // C(m, 2) < m * kProbeTimeWork exactly when m < 2 * kProbeTimeWork + 1.
        const std::uint64_t split = 2 * tuning::kProbeTimeWork + 1;
        return sum_pairs(lo, std::min(hi, split - 1)) + sum_m(std::max(lo, split), hi) * tuning::kProbeTimeWork;
    }
    return sum_m(lo, hi) * tuning::kTailLaneWork;
}

// The most work the exhaustive methods have left from the start of size k
// to the last size: each size by the tiles or by the last-slot index (a
// probe per prefix of k - 1 slots), whichever is less. A build that costs
// more can never pay for itself. Stops adding once the sum is beyond any
// build's cost (2^64), so that a call with thousands of sizes does not
// spend its time here.
inline double exhaustive_work_left(std::size_t n, std::size_t k, std::size_t max_size) noexcept {
    constexpr double kBeyondAnyBuild = 0x1p64;
    double left = 0.0;
    assert(k >= 1);
    double heads = choose_real(n, k - 1);  // C(n, size - 1), then C(n, size)
    for (std::size_t size = k; size <= max_size && left < kBeyondAnyBuild; ++size) {
        const double combinations = heads * static_cast<double>(n - size + 1) / static_cast<double>(size);
        left += std::min(combinations, heads * static_cast<double>(tuning::kProbeTimeWork));
        heads = combinations;
    }
    return left;
}

// A method on trial (the last-slot index, the tail indexes): what it has
// cost, and what the methods it replaces would have cost on the same heads.
// Once it has spent `threshold` and more than those, it is given up for the
// rest of the call: the values defeat it (dense clusters, sums crowded into
// few buckets). The threshold keeps a few unlucky heads from ending a trial.
class Trial {
public:
    explicit Trial(std::uint64_t threshold) noexcept : threshold_(threshold) {}

    // Books one attempt; false when the method is to be given up.
    bool bill(std::uint64_t spent, std::uint64_t saved) noexcept {
        spent_ += spent;
        saved_ += saved;
        return spent_ < threshold_ || spent_ <= saved_;
    }

private:
    std::uint64_t threshold_;
    std::uint64_t spent_ = 0, saved_ = 0;
};

// The work done so far in the call, and the work at which the planner next
// looks at its builds (ski rental: each is built once the work done passes
// its build cost).
class CostLedger {
public:
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};

    // Books work; true when the next plan is due.
    bool spend(std::uint64_t work) noexcept {
        spent_ += work;
        return spent_ >= next_plan_;
    }
    std::uint64_t spent() const noexcept { return spent_; }
    void plan_next_at(std::uint64_t work) noexcept { next_plan_ = work; }

private:
    std::uint64_t spent_ = 0;
    std::uint64_t next_plan_ = kNever;
};

}  // namespace corvant
