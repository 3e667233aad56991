// The tile shapes that the AVX2 and AVX-512 kernels share, written once over
// the lane width. Included only by the kernel files built for an instruction
// set: everything here lives in an anonymous namespace, so each of those
// files compiles its own copy with its own flags and no function built for
// one instruction set can be linked into a caller built for another.
//
// A lane set `L` supplies, for one width:
//   using Vec, Mask; static constexpr std::size_t kWidth;
//   Vec load(const double*), splat(const double*), broadcast(double), add(Vec, Vec);
//   Vec entry_values(const NumEntry*)     // the values of kWidth consecutive entries
//   void store(double*, Vec);
//   Mask all(), below(std::size_t lane)  // lanes 0..lane-1 (all when lane >= kWidth)
// and a window `W` (built from a MatchWindow) supplies:
//   Mask passes(Mask allowed, Vec x)     // lanes of `allowed` whose sum passes
//   bool any_passes(Mask allowed, Vec x0, Vec x1, Vec x2, Vec x3)
// Both tests are exact: lo <= x <= hi with ordered compares (NaN fails).
// A family has two windows, one comparing doubles (exact for any window) and
// one comparing bit patterns (exact when the window holds no zero);
// by_window picks the one a MatchWindow allows.
#pragma once

#include <cstddef>

#include "search/kernels/builtins.hpp"
#include "search/kernels/tile_tables.hpp"
#include "search/match_window.hpp"
#include "search/search_types.hpp"

namespace corvant {
namespace {

inline std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// f(window) with the family's bit-pattern window where the match window holds
// no zero (one integer compare a vector), its double window otherwise.
template <class DoubleWindow, class BitsWindow, class F>
decltype(auto) by_window(const MatchWindow& w, F f) {
    return w.zero_inside ? f(DoubleWindow(w)) : f(BitsWindow(w));
}

template <class L>
void lane_copy_values(const NumEntry* items, std::size_t n, double* out) {
    std::size_t i = 0;
    for (; i + L::kWidth <= n; i += L::kWidth) L::store(out + i, L::entry_values(items + i));
    for (; i < n; ++i) out[i] = items[i].value;
}

// The copy with each value tested as a combination of one (+0.0 + value):
// stops after the first that passes (TileKernels::copy_and_scan_singles).
template <class L, class W>
std::size_t lane_copy_and_scan(const NumEntry* items, std::size_t n, double* out, const MatchWindow& window,
                               const W& w) {
    const typename L::Vec zero = L::broadcast(0.0);
    std::size_t i = 0;
    for (; i + L::kWidth <= n; i += L::kWidth) {
        const typename L::Vec x = L::entry_values(items + i);
        L::store(out + i, x);
        const typename L::Mask m = w.passes(L::all(), L::add(zero, x));
        if (m != 0) return i + lowest_bit(m);
    }
    for (; i < n; ++i) {
        out[i] = items[i].value;
        if (window.passes(0.0 + out[i])) return i;
    }
    return n;
}

// First c in [first, n) with s + v[c] passing, or n. Lanes past n read the
// NaN padding and never pass.
template <class L, class W>
std::size_t lane_row(const double* v, std::size_t first, std::size_t n, double s, const W& w) {
    constexpr std::size_t kW = L::kWidth;
    const typename L::Vec sum = L::broadcast(s);
    std::size_t c = first;
    for (; c + 4 * kW <= n; c += 4 * kW) {
        if (w.any_passes(L::all(), L::add(sum, L::load(v + c)), L::add(sum, L::load(v + c + kW)),
                         L::add(sum, L::load(v + c + 2 * kW)), L::add(sum, L::load(v + c + 3 * kW)))) {
            break;
        }
    }
    for (; c < n; c += kW) {
        const unsigned m = w.passes(L::all(), L::add(sum, L::load(v + c)));
        if (m != 0) return c + lowest_bit(m);
    }
    return n;
}

// The lexicographically first hit of a tile whose lanes are consecutive
// choices of one slot. Later slots are scanned in order for all lanes at
// once, so a hit in lane j is final only when no lower lane hits later: the
// scan goes on for the lanes below the best hit so far.
template <class L>
struct LaneHit {
    unsigned lane = L::kWidth;
    std::size_t b = 0, c = 0;
    typename L::Mask active;

    explicit LaneHit(typename L::Mask valid) : active(valid) {}
    void record(typename L::Mask m, std::size_t at_b, std::size_t at_c) {
        lane = lowest_bit(m);
        b = at_b;
        c = at_c;
        active = L::below(lane);
    }
    bool found() const { return lane < L::kWidth; }
};

// Last slot c over [c, n) for the `allowed` lanes of `lanes` (partial sums
// that end at slot b). Past n the padding is NaN and fails: no tail loop.
template <class L, class W>
CORVANT_ALWAYS_INLINE void scan_last(const double* v, std::size_t c, std::size_t n, std::size_t b,
                                     typename L::Vec lanes, typename L::Mask allowed, const W& w, LaneHit<L>& hit) {
    for (; c < n; c += 4) {
        if (w.any_passes(allowed, L::add(lanes, L::splat(v + c)), L::add(lanes, L::splat(v + c + 1)),
                         L::add(lanes, L::splat(v + c + 2)), L::add(lanes, L::splat(v + c + 3)))) {
            break;
        }
    }
    for (; c < n; ++c) {
        allowed &= hit.active;
        if (allowed == 0) return;
        const typename L::Mask m = w.passes(allowed, L::add(lanes, L::splat(v + c)));
        if (m != 0) hit.record(m, b, c);
    }
}

// First (b, c), b in [b_begin, b_end), b < c < n, with (s + v[b]) + v[c]
// passing; lanes are consecutive b.
template <class L, class W>
bool lane_pairs(const double* v, std::size_t b_begin, std::size_t b_end, std::size_t n, double s, const W& w,
                std::size_t* out) {
    const typename L::Vec sum = L::broadcast(s);
    for (std::size_t b0 = b_begin; b0 < b_end; b0 += L::kWidth) {
        LaneHit<L> hit(L::below(b_end - b0));
        const typename L::Vec lanes = L::add(sum, L::load(v + b0));
        // Within the block lane j needs c > b0 + j.
        std::size_t c = b0 + 1;
        for (const std::size_t ramp_end = smaller(b0 + L::kWidth, n); c < ramp_end; ++c) {
            const typename L::Mask m = w.passes(hit.active & L::below(c - b0), L::add(lanes, L::splat(v + c)));
            if (m != 0) hit.record(m, 0, c);
        }
        if (hit.active != 0) scan_last<L>(v, c, n, 0, lanes, hit.active, w, hit);
        if (hit.found()) {
            out[0] = b0 + hit.lane;
            out[1] = hit.c;
            return true;
        }
    }
    return false;
}

// First (a, b, c), a in [f, a_end), a < b < c < n, passing; lanes are
// consecutive a. While b is within the lanes' block each lane needs its own
// b > a, so b runs in a loop of its own with c inside; from there on every
// lane is valid and (b, c) runs as one flat loop over the pair list: no
// short inner loops whose varying ends the branch predictor misses.
template <class L, class W>
bool head_blocks(const double* v, std::size_t f, std::size_t a_end, std::size_t n, double s, const W& w,
                 const TileTablesView& pairs, std::size_t* out) {
    const typename L::Vec sum = L::broadcast(s);
    const std::size_t end = pairs.first[n - pairs.base];
    const std::uint32_t* pb = pairs.b;
    const std::uint32_t* pc = pairs.c;
    for (std::size_t a0 = f; a0 < a_end; a0 += L::kWidth) {
        LaneHit<L> hit(L::below(a_end - a0));
        const typename L::Vec heads = L::add(sum, L::load(v + a0));
        const std::size_t ramp_end = smaller(a0 + L::kWidth, n - 1);
        for (std::size_t b = a0 + 1; b < ramp_end && hit.active != 0; ++b) {
            const typename L::Mask allowed = hit.active & L::below(b - a0);  // lane j needs b > a0 + j
            scan_last<L>(v, b + 1, n, b, L::add(heads, L::splat(v + b)), allowed, w, hit);
        }
        if (hit.active != 0 && ramp_end < n - 1) {
            std::size_t i = pairs.first[ramp_end - pairs.base];
            const auto lanes_at = [&](std::size_t j) {
                return L::add(L::add(heads, L::splat(v + pb[j])), L::splat(v + pc[j]));
            };
            if (!hit.found()) {
                // Padding pairs past the end read NaN and fail; a hit in a
                // lane outside `active` only ends this part early.
                for (; i < end; i += 4) {
                    if (w.any_passes(hit.active, lanes_at(i), lanes_at(i + 1), lanes_at(i + 2), lanes_at(i + 3))) break;
                }
            }
            for (; i < end && hit.active != 0; ++i) {
                const typename L::Mask m = w.passes(hit.active, lanes_at(i));
                if (m != 0) hit.record(m, pb[i], pc[i]);
            }
        }
        if (hit.found()) {
            out[0] = a0 + hit.lane;
            out[1] = hit.b;
            out[2] = hit.c;
            return true;
        }
    }
    return false;
}

}  // namespace
}  // namespace corvant
