#include "search/sibling_groups.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvant {

bool SiblingGroups::build(const double* values, std::size_t n, std::size_t max_distinct, std::size_t max_bytes,
                          unsigned ignored_bits) {
    release();
    if (n == 0 || n > kMaxEntries || max_distinct == 0) return false;
    const std::uint64_t mask = ignored_bits >= 64 ? 0 : ~std::uint64_t{0} << ignored_bits;
    // The ranks of the bit patterns, by open addressing: a table at most half
    // full, so that a look-up probes about two slots.
    const std::size_t most = std::min(n, max_distinct + 1);
    const unsigned log_slots = static_cast<unsigned>(std::bit_width(2 * most - 1));
    const std::size_t slots = std::size_t{1} << log_slots;
    std::vector<std::uint64_t> keys(slots);
    std::vector<std::uint32_t> ranks(slots, 0);  // 1 + the rank, 0 for an empty slot
    std::vector<std::uint32_t> last;             // 1 + the last position of each rank so far
    std::vector<std::uint32_t> rank_of(n);
    previous_.resize(n);
    for (std::size_t q = 0; q < n; ++q) {
        const std::uint64_t key = std::bit_cast<std::uint64_t>(values[q]) & mask;
        std::size_t slot = static_cast<std::size_t>((key * 0x9e37'79b9'7f4a'7c15ULL) >> (64 - log_slots));
        while (ranks[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (slots - 1);
        if (ranks[slot] == 0) {
            if (last.size() == max_distinct) {
                release();
                return false;
            }
            keys[slot] = key;
            last.push_back(0);
            ranks[slot] = static_cast<std::uint32_t>(last.size());
        }
        const std::uint32_t rank = ranks[slot] - 1;
        rank_of[q] = rank;
        previous_[q] = last[rank];
        last[rank] = static_cast<std::uint32_t>(q + 1);
    }
    const std::size_t d = last.size();
    if (bytes_needed(n, d) > max_bytes) {
        release();
        return false;
    }
    width_ = d + 1;
    const auto sentinel = static_cast<std::uint32_t>(n);
    rows_.resize((n + 1) * width_);
    std::fill(rows_.end() - static_cast<std::ptrdiff_t>(width_), rows_.end(), sentinel);
    // Bottom up: row(c) is c, then row(c + 1) less the next occurrence of
    // v[c] (which c now stands for). Without one, row(c + 1) lacks v[c] and
    // so ends in at least two sentinels: the copy stops before the last.
    std::vector<std::uint32_t>& next = last;  // reused: the next position of each rank
    std::fill(next.begin(), next.end(), kNoPosition);
    std::uint32_t* const rows = rows_.data();
    const std::size_t width = width_;
    for (std::size_t c = n; c-- > 0;) {
        std::uint32_t* dst = rows + c * width;
        const std::uint32_t* src = dst + width;
        const std::uint32_t following = next[rank_of[c]];
        next[rank_of[c]] = static_cast<std::uint32_t>(c);
        dst[0] = static_cast<std::uint32_t>(c);
        // Where `following` sits in src (rows are sorted: the count of
        // smaller entries; none: past the end): the entries before it move
        // one place on, those after it stay. Both loops vectorize.
        std::size_t at = 0;
        for (std::size_t i = 0; i < width; ++i) at += src[i] < following ? 1 : 0;
        for (std::size_t i = 1; i < width; ++i) dst[i] = i <= at ? src[i - 1] : src[i];
    }
    return true;
}

void SiblingGroups::release() noexcept {
    width_ = 0;
    previous_ = {};
    rows_ = {};
}

}  // namespace corvant
