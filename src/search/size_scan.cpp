/*
 * Finds the first combination of k values, in lexicographic order, whose left-fold sum passes the
 * window. scan walks all slots but the last three by odometer, scan_three fixes one more or gives
 * the rest to a triple tile, and scan_two and last_slot finish with tiles or the index. Values,
 * lists and index sit in a workspace the scanner points into, so one workspace serves one scanner
 * at a time. Tile work is counted as it is done: in hybrid use it decides when the index is built,
 * and a later balance of cost and saving can turn the index off.
 */
#include "size_scan.hpp"

#include <algorithm>

namespace corvant {

// One workspace per thread, made at its first use and kept until the thread ends. A second scanner
// made on it overwrites the values of the first.
ScanWorkspace& thread_scan_workspace() {
    thread_local ScanWorkspace workspace;
    return workspace;
}

void ScanWorkspace::trim() noexcept {
    if (values.capacity() <= kValuePadding + kKeptEntries) return;
    values = {};
    pair_b = {};
    pair_c = {};
    pair_b_value = {};
    pair_c_value = {};
    tail_first = {};
    tail_a = {};
    tail_b = {};
    tail_c = {};
    tail_b_value = {};
    tail_c_value = {};
    pair_first = {};
    index.release();
}

// The values are copied, so nums may go away after construction; the workspace may not.
SizeScanner::SizeScanner(std::span<const NumEntry> nums, double target, ScanPolicy policy, ScanWorkspace& workspace)
    : ws_(workspace), policy_(policy) {
    n_ = nums.size();
    ws_.values.resize(n_ + kValuePadding);
    for (std::size_t i = 0; i < n_; ++i) ws_.values[i] = nums[i].value;
    prepare(target);
}

SizeScanner::SizeScanner(std::span<const double> values, double target, ScanPolicy policy, ScanWorkspace& workspace)
    : ws_(workspace), policy_(policy) {
    n_ = values.size();
    ws_.values.resize(n_ + kValuePadding);
    std::copy(values.begin(), values.end(), ws_.values.begin());
    prepare(target);
}

// Runs after values has its final size, since v_ would dangle if the vector grew later. The window
// must exist before build_index reads it.
void SizeScanner::prepare(double target) {
    // Kernels read past the end in whole vectors: NaN there never passes.
    std::fill(ws_.values.begin() + static_cast<std::ptrdiff_t>(n_), ws_.values.end(), NAN);
    v_ = ws_.values.data();
    window_ = make_match_window(target);
    // Too many values for the index override even a forced use of it.
    if (n_ > LastSlotIndex::kMaxEntries) policy_.index = IndexUse::never;
    if (policy_.index == IndexUse::hybrid && n_ < kIndexMinRange) policy_.index = IndexUse::never;
    build_after_ = kIndexBuildWorkPerEntry * n_;
    // A forced index is built up front. Without a window scan returns before any look-up, so none
    // is needed.
    if (policy_.index == IndexUse::always && window_.any) build_index();
}

void SizeScanner::build_index() {
    ws_.index.build(v_, n_, window_);
    index_ready_ = true;
}

// The work is in combinations tried by the tiles. A build here takes effect from the next look at
// index_ready_, not in the tile call being counted.
void SizeScanner::count_work(std::uint64_t combinations) {
    work_ += combinations;
    if (policy_.index == IndexUse::hybrid && !index_ready_ && work_ >= build_after_) build_index();
}

// Charges the index for the heads in [from, to) and credits it with the pairs the tiles were
// spared; both totals run over the whole search. With n_ = 100 and heads 10 to 12 the credit is 3
// * 89 - 3 = 264, which is 89 + 88 + 87.
bool SizeScanner::index_pays(std::size_t from, std::size_t to, std::uint64_t lookups) {
    if (policy_.index != IndexUse::hybrid) return true;
    const std::uint64_t heads = to - from;
    index_spent_ += heads * kProbeWork + lookups * kLookupWork;
    // What the tiles would have tried: sum of (n - 1 - b) over b in [from, to).
    index_saved_ += heads * (n_ - 1 - from) - heads * (heads - 1) / 2;
    if (index_spent_ < kIndexTrialWork || index_spent_ <= index_saved_) return true;
    // The values defeat the first guess (dense clusters, wide runs): the
    // tiles are cheaper for the rest of this search.
    policy_.index = IndexUse::never;
    // With the use set to never as well, count_work cannot build the index again.
    index_ready_ = false;
    return false;
}

// Built at the first triple tile and reused by later calls, as the values do not change during a
// search.
const PairList& SizeScanner::pair_list() {
    if (pairs_ready_) return pairs_;
    // Over the positions from which the three-slot tile can start.
    const std::size_t base = n_ > kTripleTileRange ? n_ - kTripleTileRange : 0;
    ws_.pair_b.clear();
    ws_.pair_c.clear();
    ws_.pair_first.clear();
    // Runs to b = n_ so that each row's end is the next row's start, even for rows without pairs.
    // For n_ = 5 and base 0, pair_first is 0, 4, 7, 9, 10, 10.
    for (std::size_t b = base; b <= n_; ++b) {
        ws_.pair_first.push_back(ws_.pair_b.size());
        for (std::size_t c = b + 1; c < n_; ++c) {
            ws_.pair_b.push_back(static_cast<std::uint32_t>(b));
            ws_.pair_c.push_back(static_cast<std::uint32_t>(c));
        }
    }
    // Position n_ is the first NaN of the padding, so a padded pair never passes.
    ws_.pair_b.resize(ws_.pair_b.size() + kPairPadding, static_cast<std::uint32_t>(n_));
    ws_.pair_c.resize(ws_.pair_c.size() + kPairPadding, static_cast<std::uint32_t>(n_));
    const std::size_t entries = ws_.pair_b.size();
    ws_.pair_b_value.resize(entries);
    ws_.pair_c_value.resize(entries);
    // Values are gathered only from this row on. Earlier entries keep whatever the vectors held
    // and must not be read as values.
    const std::size_t rows_from = std::max(base, n_ > kBlockRange ? n_ - kBlockRange : 0);
    for (std::size_t i = ws_.pair_first[rows_from - base]; i < entries; ++i) {
        ws_.pair_b_value[i] = v_[ws_.pair_b[i]];
        ws_.pair_c_value[i] = v_[ws_.pair_c[i]];
    }
    const std::size_t tail_base = n_ > kTailRange ? n_ - kTailRange : 0;
    ws_.tail_first.clear();
    ws_.tail_a.clear();
    ws_.tail_b.clear();
    ws_.tail_c.clear();
    for (std::size_t a = tail_base; a <= n_; ++a) {
        ws_.tail_first.push_back(ws_.tail_a.size());
        for (std::size_t b = a + 1; b < n_; ++b) {
            for (std::size_t c = b + 1; c < n_; ++c) {
                // a is stored relative to tail_base, while b and c are positions in the values.
                ws_.tail_a.push_back(static_cast<std::int64_t>(a - tail_base));
                ws_.tail_b.push_back(static_cast<std::uint32_t>(b));
                ws_.tail_c.push_back(static_cast<std::uint32_t>(c));
            }
        }
    }
    // The padding's a of 0 looks like a real row; the NaN values of its b and c keep it from
    // passing.
    ws_.tail_a.resize(ws_.tail_a.size() + kPairPadding, 0);
    ws_.tail_b.resize(ws_.tail_b.size() + kPairPadding, static_cast<std::uint32_t>(n_));
    ws_.tail_c.resize(ws_.tail_c.size() + kPairPadding, static_cast<std::uint32_t>(n_));
    ws_.tail_b_value.resize(ws_.tail_b.size());
    ws_.tail_c_value.resize(ws_.tail_c.size());
    for (std::size_t i = 0; i < ws_.tail_b.size(); ++i) {
        ws_.tail_b_value[i] = v_[ws_.tail_b[i]];
        ws_.tail_c_value[i] = v_[ws_.tail_c[i]];
    }
    // The pointers are taken last, because growing a vector may move its storage.
    pairs_ = PairList{base,
                      ws_.pair_b.data(),
                      ws_.pair_c.data(),
                      ws_.pair_first.data(),
                      ws_.pair_b_value.data(),
                      ws_.pair_c_value.data(),
                      tail_base,
                      ws_.tail_first.data(),
                      ws_.tail_a.data(),
                      ws_.tail_b.data(),
                      ws_.tail_c.data(),
                      ws_.tail_b_value.data(),
                      ws_.tail_c_value.data()};
    pairs_ready_ = true;
    return pairs_;
}

// Returns the first position from f on whose value completes s, or n_ for none. When the index
// answers kTooWide, control falls through to the tiles, which scan the row.
std::size_t SizeScanner::last_slot(double s, std::size_t f) {
    if (!std::isfinite(s)) return n_;  // inf + v is inf or NaN; NaN + v is NaN
    if (index_ready_) {
        const std::size_t c = ws_.index.first_passing(s, f);
        if (c == LastSlotIndex::kNone) return n_;
        if (c != LastSlotIndex::kTooWide) return c;
    }
    count_work(n_ - f);
    return policy_.tiles->row(v_, f, n_, s, window_);
}

// Covers the heads b in stretches, in ascending order, and chooses between index and tiles anew
// for each, since the index may be built or dropped in between.
bool SizeScanner::scan_two(double s, std::size_t f, std::size_t* out) {
    if (!std::isfinite(s)) return false;  // no sum that starts with it passes
    std::size_t b = f;
    while (b + 1 < n_) {
        if (index_ready_ && (policy_.index == IndexUse::always || n_ - b >= kIndexMinRange)) {
            // The first head left to the tiles. In hybrid use with n_ = 100 and a minimum range of
            // 30 it is 71, as head 70 still has 30 positions left.
            const std::size_t stop = policy_.index == IndexUse::always ? n_ - 1 : n_ - kIndexMinRange + 1;
            const LastSlotIndex& index = ws_.index;
            const IndexProbe probe = index.probe();
            // The probe passes over the heads whose runs its first guess
            // shows empty; the rest get the full look-up.
            std::size_t from = b;
            std::uint64_t lookups = 0;
            for (; (b = policy_.tiles->probe(v_, b, stop, s, probe)) < stop; ++b) {
                // The balance is settled after every 64 look-ups, so values that suit the index
                // badly are noticed within a long stretch.
                if ((++lookups & 63) == 0) {
                    const bool pays = index_pays(from, b + 1, lookups);
                    from = b + 1;
                    lookups = 0;
                    if (!pays) break;  // b is then looked at by the tiles
                }
                const double head = s + v_[b];
                if (!std::isfinite(head)) continue;  // no sum that starts with it passes
                std::size_t c = index.first_passing(head, b + 1);
                if (c == LastSlotIndex::kNone) continue;
                if (c == LastSlotIndex::kTooWide) {
                    count_work(n_ - b - 1);
                    c = policy_.tiles->row(v_, b + 1, n_, head, window_);
                    if (c == n_) continue;
                }
                out[0] = b;
                out[1] = c;
                return true;
            }
            // After the break above, from is b + 1 and the head count would wrap below zero;
            // index_ready_ is false then, which skips the call.
            if (index_ready_) index_pays(from, b, lookups);
            continue;
        }
        std::size_t end = n_ - 1;
        // While the index is still unbuilt the tiles get short segments, so that count_work can
        // build it between them.
        if (policy_.index == IndexUse::hybrid && !index_ready_ && n_ - b >= kIndexMinRange) {
            end = std::min(end, b + kPairSegment);
        }
        if (policy_.tiles->pairs(v_, b, end, n_, s, window_, out)) return true;
        // Pairs tried: sum of (n - 1 - b') over b' in [b, end).
        const std::uint64_t lanes = end - b;
        // For n_ = 10, b = 2 and end = 5 this counts 3 * 7 - 3 = 18 pairs, that is 7 + 6 + 5.
        count_work(lanes * (n_ - 1 - b) - lanes * (lanes - 1) / 2);
        b = end;
    }
    return false;
}

bool SizeScanner::scan_three(double s, std::size_t f, std::size_t* out) {
    if (!std::isfinite(s)) return false;
    for (std::size_t a = f; a + 3 <= n_; ++a) {
        const std::size_t remaining = n_ - a;
        // The triple tile takes over once few positions remain, unless a ready index still has a
        // long enough range. Its one call covers this a and every later one, so its answer is
        // final.
        if (policy_.index != IndexUse::always && remaining < kTripleTileRange && n_ <= kMaxPairListEntries &&
            !(index_ready_ && remaining >= kIndexMinRange)) {
            const bool found = policy_.tiles->triples(v_, a, n_, s, window_, pair_list(), out);
            const std::uint64_t r = remaining;
            // The number of triples among r positions: 120 for r = 10.
            count_work(r * (r - 1) * (r - 2) / 6);
            return found;
        }
        if (scan_two(s + v_[a], a + 1, out + 1)) {
            out[0] = a;
            return true;
        }
    }
    return false;
}

// positions needs room for k entries. They may be overwritten on failure too: a failed size 1
// leaves n_ there.
bool SizeScanner::scan(std::size_t k, std::size_t* positions) {
    if (!window_.any || k == 0 || k > n_) return false;
    if (k == 1) {
        positions[0] = last_slot(0.0, 0);
        return positions[0] < n_;
    }
    if (k == 2) return scan_two(0.0, 0, positions);
    // Slots 0..m-1 by odometer with partial sums (left folds); the last
    // three slots per prefix by scan_three.
    const std::size_t m = k - 3;
    if (m == 0) return scan_three(0.0, 0, positions);
    std::vector<double> partial(m);
    for (std::size_t i = 0; i < m; ++i) {
        positions[i] = i;
        partial[i] = (i == 0 ? 0.0 : partial[i - 1]) + v_[i];
    }
    // For n_ = 6 and k = 5 the two prefix slots go through 0 1, 0 2 and 1 2, then no slot can move
    // and the search ends.
    for (;;) {
        if (scan_three(partial[m - 1], positions[m - 1] + 1, positions + m)) return true;
        // The rightmost slot j that can still move (positions[j] < n - k + j)
        // goes up by one; later slots follow it.
        std::size_t j = m;
        while (j > 0 && positions[j - 1] >= n_ - k + (j - 1)) --j;
        if (j == 0) return false;
        --j;
        ++positions[j];
        for (std::size_t i = j + 1; i < m; ++i) positions[i] = positions[i - 1] + 1;
        // Sums before slot j still hold. Those from j on are folded again from the left, never
        // adjusted by a difference, which could round differently.
        for (std::size_t i = j; i < m; ++i) partial[i] = (i == 0 ? 0.0 : partial[i - 1]) + v_[positions[i]];
    }
}

}  // namespace corvant
