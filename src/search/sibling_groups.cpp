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
    rows_.assign((n + 1) * width_, sentinel);
    // Bottom up: row(c) is c, then row(c + 1) less the next occurrence of
    // v[c] (which c now stands for). Without one, row(c + 1) lacks v[c] and
    // so ends in at least two sentinels, one of which is dropped.
    std::vector<std::uint32_t>& next = last;  // reused: the next position of each rank
    std::fill(next.begin(), next.end(), sentinel);
    for (std::size_t c = n; c-- > 0;) {
        std::uint32_t* dst = rows_.data() + c * width_;
        const std::uint32_t* src = dst + width_;
        const std::uint32_t following = next[rank_of[c]];
        next[rank_of[c]] = static_cast<std::uint32_t>(c);
        dst[0] = static_cast<std::uint32_t>(c);
        std::size_t at = width_ - 1;  // where `following` sits in src (none: the dropped sentinel)
        if (following != sentinel) at = static_cast<std::size_t>(std::lower_bound(src, src + width_, following) - src);
        std::memcpy(dst + 1, src, at * sizeof(std::uint32_t));
        std::memcpy(dst + 1 + at, src + at + 1, (width_ - 1 - at) * sizeof(std::uint32_t));
    }
    return true;
}

void SiblingGroups::release() noexcept {
    width_ = 0;
    previous_ = {};
    rows_ = {};
}

}  // namespace corvant
