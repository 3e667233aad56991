#include "search/planner.hpp"

#include <algorithm>
#include <new>

#include "search/tuning.hpp"

namespace corvant {

namespace {

// C(n, k) as a double, for sizes whose counts overflow 64 bits.
double choose_real(std::size_t n, std::size_t k) noexcept {
    if (k > n) return 0.0;
    double c = 1.0;
    for (std::size_t i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
    return c;
}

// C(n, k) exactly, for the small k of the build costs.
std::uint64_t choose(std::uint64_t n, std::uint64_t k) noexcept {
    if (k > n) return 0;
    std::uint64_t c = 1;
    for (std::uint64_t i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
}

}  // namespace

Planner::Planner(PlanChoice choice, PaddedValues values, std::size_t max_size, TileTables& tables, LastSlotIndex& index,
                 const PrefixCheck* check)
    : values_(values),
      n_(values.n),
      index_use_(choice.index),
      check_(check),
      index_(index),
      choice_(choice),
      max_size_(std::min(max_size, values.n)),
      row_(*choice.kernels, values),
      pairs_(*choice.kernels, values),
      triples_(*choice.kernels, values, tables),
      index_last_(*choice.kernels, values, index),
      index_pairs_(*choice.kernels, values, index) {
    if (n_ > LastSlotIndex::kMaxEntries) index_use_ = IndexUse::never;
    if (index_use_ == IndexUse::hybrid && n_ < tuning::kIndexMinRange) index_use_ = IndexUse::never;
    build_after_ = tuning::kIndexBuildWorkPerEntry * n_;
    if (index_use_ == IndexUse::always && values_.window->any) build_index();
    update_triples_from();

    // The skipping methods need sizes of three and more to pay (the tail
    // index of b slots serves sizes above b).
    if (choice_.prune == PruneUse::hybrid && max_size_ < 3) choice_.prune = PruneUse::never;
    if (choice_.prune == PruneUse::always) {
        triple_tail_min_size_ = 4;
        if (values_.window->any) {
            build_bounds();
            if (choice_.tail_slots >= 2) build_pair_tail();
            if (choice_.tail_slots >= 3) build_triple_tail();
        }
    } else if (choice_.prune == PruneUse::hybrid) {
        // Ski rental: each is built once the work done passes what it costs.
        const std::uint64_t n = n_;
        bounds_after_ = tuning::kBoundsBuildWork + tuning::kBoundsBuildWorkPerEntry * n;
        pair_tail_after_ = tuning::kPairTailBuildWork + tuning::kPairTailBuildWorkPerPair * choose(n, 2);
        triple_tail_after_ =
            pair_tail_after_ + tuning::kTripleTailBuildWork + tuning::kTripleTailBuildWorkPerTriple * choose(n, 3);
    }
    update_next_plan();
}

void Planner::update_triples_from() noexcept {
    if (index_use_ == IndexUse::always || n_ > TileTables::kMaxEntries) {
        triples_from_ = static_cast<std::size_t>(-1);
        return;
    }
    // remaining = n - cursor below the range.
    const std::size_t range = index_ready_ ? tuning::kIndexMinRange : tuning::kTripleTileRange;
    triples_from_ = n_ >= range ? n_ - range + 1 : 0;
}

void Planner::build_index() {
    index_.build(values_.v, n_, *values_.window);
    index_ready_ = true;
    update_triples_from();
    update_next_plan();
}

void Planner::give_up_index() noexcept {
    // The values defeat the first guess (dense clusters, wide runs): the
    // tiles are cheaper for the rest of this search.
    index_use_ = IndexUse::never;
    index_ready_ = false;
    update_triples_from();
    update_next_plan();
}

void Planner::bill_tails(std::size_t slots, std::size_t from, std::size_t to) {
    const TailIndex::Work pairs = pair_tail_.take_work(), triples = triple_tail_.take_work();
    tail_spent_ += (to - from) * tuning::kTailLaneWork + (pairs.lookups + triples.lookups) * tuning::kTailLookupWork +
                   (pairs.tails_tried + triples.tails_tried) * tuning::kTailTryWork;
    // Instead, for each head q: the rows of the m = n - 1 - q positions after
    // it, by the tiles (C(m, 2)) or the last-slot index (m probes), whichever
    // is less, with three slots left; by the pair index (m lanes) with four.
    // In closed form over m in [lo, hi]: the rows are as cheap to probe as
    // this sum would be to run.
    const std::uint64_t lo = n_ - to, hi = n_ - 1 - from;
    const auto sum_m = [](std::uint64_t a, std::uint64_t b) { return a > b ? 0 : (a + b) * (b - a + 1) / 2; };
    const auto sum_pairs = [](std::uint64_t a, std::uint64_t b) {  // sum of C(m, 2) = C(b + 1, 3) - C(a, 3)
        return a > b ? 0 : choose(b + 1, 3) - choose(a, 3);
    };
    if (slots == 3) {
        // C(m, 2) < m * kProbeTimeWork exactly when m < 2 * kProbeTimeWork + 1.
        const std::uint64_t split = 2 * tuning::kProbeTimeWork + 1;
        tail_saved_ += sum_pairs(lo, std::min(hi, split - 1)) + sum_m(std::max(lo, split), hi) * tuning::kProbeTimeWork;
    } else {
        tail_saved_ += sum_m(lo, hi) * tuning::kTailLaneWork;
    }
    if (tail_spent_ < tuning::kTailTrialWork || tail_spent_ <= tail_saved_) return;
    // The values defeat the index (sums crowded into few buckets): the
    // exhaustive methods are cheaper for the rest of this search.
    pair_tail_on_ = triple_tail_on_ = false;
    pair_tail_.release();
    triple_tail_.release();
}

void Planner::update_next_plan() noexcept {
    std::uint64_t next = ~std::uint64_t{0};
    if (counting_work()) next = std::min(next, build_after_);
    if (choice_.prune == PruneUse::hybrid) {
        if (!bounds_tried_ && k_ >= tuning::kBoundsMinSize) next = std::min(next, bounds_after_);
        if (!pair_tail_tried_) next = std::min(next, pair_tail_after_);
        // Only for the sizes that use it (begin_size replans for each size).
        if (pair_tail_on_ && !triple_tail_tried_ && k_ >= triple_tail_min_size_) {
            next = std::min(next, triple_tail_after_);
        }
    }
    next_plan_ = next;
}

void Planner::replan() {
    if (counting_work() && spent_ >= build_after_) build_index();
    if (choice_.prune == PruneUse::hybrid) {
        if (!bounds_tried_ && k_ >= tuning::kBoundsMinSize && spent_ >= bounds_after_) build_bounds();
        if (!pair_tail_tried_ && spent_ >= pair_tail_after_) {
            if (exhaustive_left_ < static_cast<double>(pair_tail_after_)) {
                pair_tail_tried_ = true;  // it cannot pay
            } else {
                build_pair_tail();
            }
        }
        if (pair_tail_on_ && !triple_tail_tried_ && k_ >= triple_tail_min_size_ && spent_ >= triple_tail_after_) {
            build_triple_tail();
        }
    }
    update_next_plan();
}

void Planner::begin_size_plan() {
    // The most work the exhaustive methods have left: sizes k_ to the last
    // from their start, each by the tiles or by the last-slot index (a
    // probe per prefix of k - 1 slots). A build that costs more can never
    // pay for itself (K=3 on hundreds of values: the whole size costs less
    // than the pair index).
    double left = 0.0;
    for (std::size_t k = k_; k <= max_size_; ++k) {
        const double combinations = choose_real(n_, k), heads = choose_real(n_, k - 1);
        left += std::min(combinations, heads * static_cast<double>(tuning::kProbeTimeWork));
    }
    exhaustive_left_ = left;
    replan();
}

void Planner::build_bounds() {
    bounds_tried_ = true;
    if (BoundCheck::bytes_needed(n_, max_size_) > tuning::kBoundsMaxBytes) return;
    try {
        bounds_on_ = bounds_.build({values_.v, n_}, max_size_, *values_.window, choice_.bound_margin);
    } catch (const std::bad_alloc&) {
        bounds_on_ = false;  // the search goes on without skipping
    }
}

void Planner::build_pair_tail() {
    pair_tail_tried_ = true;
    if (max_size_ < 3 || n_ > TailIndex::kMaxEntries) return;
    // A failed build (over the memory cap, memory that cannot be had, values
    // out of range) gives its storage back; the search goes on without it.
    pair_tail_on_ = pair_tail_.build({values_.v, n_}, *values_.window,
                                     {.tail_slots = 2,
                                      .max_slots = max_size_,
                                      .margin = choice_.tail_margin,
                                      .memory_cap = choice_.tail_memory_cap,
                                      .kernel = choice_.tail_kernel,
                                      .pairs = nullptr});
    // The planner's own choice leaves an index that cannot filter.
    if (pair_tail_on_ && choice_.prune == PruneUse::hybrid && pair_tail_.lane_keys() > tuning::kTailMaxLaneKeys) {
        pair_tail_on_ = false;
        pair_tail_.release();
    }
}

void Planner::build_triple_tail() {
    triple_tail_tried_ = true;
    if (!pair_tail_on_ || max_size_ < 4) return;
    const std::size_t cap = choice_.tail_memory_cap - std::min(choice_.tail_memory_cap, pair_tail_.bytes());
    if (TailIndex::bytes_needed(n_, 3) > cap) return;
    triple_tail_on_ = triple_tail_.build({values_.v, n_}, *values_.window,
                                         {.tail_slots = 3,
                                          .max_slots = max_size_,
                                          .margin = choice_.tail_margin,
                                          .memory_cap = cap,
                                          .kernel = choice_.tail_kernel,
                                          .pairs = &pair_tail_});
}

}  // namespace corvant
