/*
 * Finds one last slot through the index, and takes long pair rows in value order when that leaves
 * few heads to look up. IndexPairs::first tries first_by_value, and a false sends the same row on
 * in position order, so giving up costs time and never an answer. The order state goes from
 * waiting to on or off, and off is final.
 */
#include "search/index_completions.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <memory>
#include <new>

#include "search/tuning.hpp"

namespace corvant {

Attempt IndexLastSlot::first(double s, std::size_t first_free, [[maybe_unused]] std::size_t head_end,
                             std::size_t* out) {
    assert(head_end == n_ && first_free <= n_);
    if (!std::isfinite(s)) return {false, n_, 0};
    std::size_t c = index_.first_passing(s, first_free);
    // The row scan reports no hit as n_, turned into kNone so that both routes share the exits
    // below.
    if (c == LastSlotIndex::kTooWide) {
        c = kernels_.row(values_.v, first_free, n_, s, *values_.window);
        if (c == n_) c = LastSlotIndex::kNone;
    }
    // One look-up, whatever its answer.
    if (c == LastSlotIndex::kNone) return {false, n_, tuning::kLookupWork};
    out[0] = c;
    return {true, c, tuning::kLookupWork};
}

void IndexPairs::use_finer_index() noexcept {
    if (index_->use() == LastSlotIndex::Use::pair_rows || n_ > tuning::kFineBucketsMaxValues) return;
    try {
        by_value_->finer.build(values_.v, n_, *values_.window, LastSlotIndex::Use::pair_rows);
        // Reached only once the build has succeeded, so a throw leaves index_ on the index given.
        index_ = &by_value_->finer;
    } catch (const std::bad_alloc&) {
        by_value_->finer = LastSlotIndex{};  // the rows go on with the index they had
    }
}

bool IndexPairs::first_by_value(double s, std::size_t first_free, std::size_t head_end, std::size_t* out,
                                Attempt& result) {
    if (order_state_ == Order::waiting) {
        heads_seen_ += head_end - first_free;
        if (heads_seen_ < order_.build_after * n_) return false;
        try {
            by_value_ = std::make_unique<ByValue>();
        } catch (const std::bad_alloc&) {
            order_state_ = Order::off;
            return false;
        }
        // Must come before the heads are built, since they copy the sorted order of whatever
        // index_ points to. The finer index stays in use even if that build fails.
        use_finer_index();
        order_state_ = by_value_->heads.build(n_, *index_) ? Order::on : Order::off;
        if (order_state_ == Order::off) return false;
    }
    if (!std::isfinite(s)) return false;
    const auto missed = [&] {
        if (++misses_ == order_.misses_to_give_up) order_state_ = Order::off;
        return false;
    };
    const IndexGuide& guide = index_->guide();
    const HeadsByValue& heads = by_value_->heads;
    const HeadsByValue::List list = heads.list_for(first_free);
    auto [j, end] = heads.run(list, s, guide.lo, guide.hi);
    if (order_.shrink != 0) {  // the test hook: a run cut short at both ends
        // The clamps keep j <= end: a run [10, 14) with shrink 3 becomes the empty [13, 13).
        j = std::min(j + order_.shrink, end);
        end = std::max(end - std::min(end, order_.shrink), j);
    }
    if (static_cast<double>(end - j) > order_.max_share * static_cast<double>(head_end - first_free)) return missed();
    // The heads of the row that the probe does not skip, in value order.
    const std::size_t capacity = std::min(order_.max_candidates, HeadsByValue::kMaxCandidates);
    std::array<std::uint32_t, HeadsByValue::kMaxCandidates> candidates;
    std::size_t count = 0;
    for (; (j = kernels_.probe(list.values, j, end, s, guide)) < end; ++j) {
        const std::uint32_t b = list.positions[j];
        if (b < first_free || b >= head_end) continue;
        // Tested before storing, so a row with exactly `capacity` candidates is still taken.
        if (count == capacity) return missed();
        candidates[count++] = b;
    }
    misses_ = 0;
    std::sort(candidates.begin(), candidates.begin() + count);
    std::size_t next = 0;  // positions are distinct: each candidate is given once
    // b only grows, so one forward pass serves: candidates 5 and 9 answer b = 3 with 5, 6 with 9
    // and 10 with head_end.
    result = look_up_heads(s, first_free, head_end, out, [&](std::size_t b) {
        while (next < count && candidates[next] < b) ++next;
        return next < count ? std::size_t{candidates[next]} : head_end;
    });
    return true;
}

}  // namespace corvant
