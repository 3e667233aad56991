#include "input_decoder.hpp"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace corvant::fuzz {

namespace {

// Reads bytes front to back; past the end every read yields zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint64_t u64() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        return bits;
    }

    double raw_double() {
        const std::uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 1e-6;

double step_ulps(double value, int steps) {
    for (; steps > 0; --steps) value = std::nextafter(value, kInf);
    for (; steps < 0; ++steps) value = std::nextafter(value, -kInf);
    return value;
}

// One nudge byte: bits 0-1 pick none / +1e-6 / -1e-6, the rest a step of
// -8..+7 ulps; so values land just inside, on, or just outside the bound.
double nudge(double value, std::uint8_t control) {
    switch (control & 3) {
        case 1: value += kTol; break;
        case 2: value -= kTol; break;
        default: break;
    }
    return step_ulps(value, static_cast<int>((control >> 2) % 16) - 8);
}

double special(std::uint8_t choice) {
    switch (choice % 12) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return -std::numeric_limits<double>::quiet_NaN();
        case 2: return kInf;
        case 3: return -kInf;
        case 4: return 0.0;
        case 5: return -0.0;
        case 6: return std::numeric_limits<double>::denorm_min();
        case 7: return -DBL_MIN;
        case 8: return DBL_MAX;
        case 9: return 1e16;
        case 10: return -1e16;
        default: return kTol;
    }
}

// Values where the skipping strategies' range arguments are tight: invoice
// cents, magnitudes near the largest double and at the edge of the range the
// bound tables and tail indexes accept (8 x a sum of up to K magnitudes),
// and 1e16 with small even offsets beside small odd values (every fold
// rounds, so folds stray from the tables' sums).
double wide(Reader& in) {
    const std::uint8_t choice = in.byte();
    const int ulps = static_cast<int>((choice >> 3) % 16) - 8;
    const double sign = (choice & 0x80) != 0 ? -1.0 : 1.0;
    switch (choice % 6) {
        case 0: {  // cents from 1.00 to 5,000.00
            const std::uint32_t high = in.byte();
            const std::uint32_t cents = (high << 16 | static_cast<std::uint32_t>(in.byte()) << 8 | in.byte()) % 499901;
            return static_cast<double>(100 + cents) / 100.0;
        }
        case 1: return sign * step_ulps(DBL_MAX, -((ulps + 8) % 16));
        case 2: return sign * step_ulps(DBL_MAX / (8.0 * static_cast<double>(1 + in.byte() % 8)), ulps);
        case 3: return sign * (1e16 + 2.0 * static_cast<double>(in.byte() % 64));
        case 4: return static_cast<double>(2 * (in.byte() % 8) + 1);
        default: return sign * step_ulps(1e16, ulps);
    }
}

// Left fold from +0.0 of the entries chosen by `mask` (bit i: entry i).
double masked_sum(const std::vector<NumEntry>& nums, std::uint64_t mask) {
    double sum = 0.0;
    for (std::size_t i = 0; i < nums.size() && i < 64; ++i) {
        if ((mask >> i) & 1) sum += nums[i].value;
    }
    return sum;
}

// One value of the classic mix: raw bits, small halves and quarters,
// duplicates, specials, subnormals, entries at the bound and completions of
// earlier entries to it, tenths, the wide values above, small integers.
double classic_value(Reader& in, const std::vector<NumEntry>& nums, double target) {
    const std::size_t i = nums.size();
    double value;
    const std::uint8_t mode = in.byte();
    switch (mode % 10) {
        case 0: value = in.raw_double(); break;
        case 1: value = static_cast<std::int8_t>(in.byte()) / 4.0; break;
        case 2: value = i == 0 ? 1.0 : nums[in.byte() % i].value; break;  // duplicate
        case 3: value = special(in.byte()); break;
        case 4: {  // subnormal of either sign
            std::uint64_t bits = in.u64() & 0x800F'FFFF'FFFF'FFFFull;
            std::memcpy(&value, &bits, sizeof value);
            break;
        }
        case 5: value = nudge(target, in.byte()); break;  // one entry at the bound
        case 6: {                                         // completes a few earlier entries to the bound
            const std::uint64_t mask = i == 0 ? 0 : in.byte() % (std::uint64_t{1} << (i < 8 ? i : 8));
            value = nudge(target - masked_sum(nums, mask << (i < 8 ? 0 : i - 8)), in.byte());
            break;
        }
        case 7: {  // tenths, where few sums are exact
            const int high = in.byte();
            value = static_cast<double>(static_cast<std::int16_t>(high << 8 | in.byte())) * 0.1;
            break;
        }
        case 9: value = wide(in); break;
        default: value = static_cast<std::int8_t>(in.byte()); break;
    }
    return value;
}

// The shapes of ledgers, chosen by the target byte's high part (half of
// its values, 0 among them, stand for the classic mix above):
// - lattice: amounts as typed on a decimal step (whole units, tenths, cents,
//   mills) or converted from one at a rate and not rounded, a few of them off
//   it by a fraction of a step (a fee carrying 0.5/6 cent), now and then a
//   classic value; or every one of them near it, off by up to 1/64 of a step
//   either way or above it only (whole units with a part of a cent), the
//   part now and then typed as a decimal; the step now and then a quarter
//   of the decimal one (quarters, quarter cents);
// - recurring: a few distinct cent amounts, each entry one of them, now
//   and then beside signed zeros, NaN, infinities or a neighbour one ulp away;
//   or (near-equal) each entry one of them plus a random part of a cent, so
//   that the values cluster without repeating;
// - wide: cents from 0.01 up to 10^4 .. 10^12, either sign.
enum class Shape { classic, lattice, recurring, wide };

struct ShapeParams {
    Shape shape = Shape::classic;
    double pow10 = 100.0;    // the step is 1 / pow10
    double decimal = 100.0;  // lattice: 10^d of the decimal step the step divides
    std::vector<double> pool;
    bool near_equal = false;  // recurring: each entry varied by a part of a step
    bool near_step = false;   // lattice: each entry off its step by up to 1/64 of it
    bool typed_part = false;  // near_step: that part a decimal of four more places
    bool part_above = false;  // near_step: that part never below the step
};

constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0};

// N / 10^d for a signed 24-bit N: the double nearest the decimal, as typed.
double lattice_value(Reader& in, double pow10) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(in.byte()) << 16 | static_cast<std::uint32_t>(in.byte()) << 8 | in.byte();
    const auto units = static_cast<std::int32_t>(bits << 8) >> 8;
    return static_cast<double>(units) / pow10;
}

// A fraction of a step either way: 1/2, 1/4, ..., 1/12 of it.
double off_step(Reader& in, double pow10) {
    const std::uint8_t b = in.byte();
    return ((b & 0x80) != 0 ? -1.0 : 1.0) / (2.0 * static_cast<double>(1 + b % 6) * pow10);
}

// A lattice point moved onto, off or to the edge of its window.
double lattice_target(Reader& in, double pow10) {
    double target = lattice_value(in, pow10);
    const std::uint8_t control = in.byte();  // bits 0-2: the move, 3-6: -8..+7 ulps
    switch (control & 7) {
        case 1: target += kTol; break;
        case 2: target -= kTol; break;
        case 3: target += 0.5 / pow10; break;
        case 4: target += 1.5e-6; break;
        case 5: target -= 1.5e-6; break;
        case 6: target += off_step(in, pow10); break;
        default: break;
    }
    return step_ulps(target, static_cast<int>((control >> 3) % 16) - 8);
}

double wide_cents(Reader& in) {
    const std::uint8_t control = in.byte();
    std::uint64_t bits = 0;
    for (int i = 0; i < 5; ++i) bits = bits << 8 | in.byte();
    const double cents = static_cast<double>(bits % static_cast<std::uint64_t>(std::pow(10.0, 6 + control % 9)));
    return ((control & 0x80) != 0 ? -1.0 : 1.0) * cents / 100.0;
}

ShapeParams shape_params(Reader& in, Shape shape) {
    ShapeParams params;
    params.shape = shape;
    const std::uint8_t b = in.byte();
    if (shape == Shape::lattice) {
        params.pow10 = kPow10[b % 4];
        // With bit 4: cents converted at a rate and not rounded, a step that
        // no decimal step holds (1 + 1/256 to 2 times 10^-d).
        if ((b & 0x10) != 0) params.pow10 /= 1.0 + static_cast<double>(1 + in.byte()) / 256.0;
        params.decimal = kPow10[b % 4];
        if ((b & 0x40) != 0) params.pow10 *= 4.0;  // quarters of the step
        params.near_step = (b & 0x20) != 0;
        params.typed_part = (b & 0x80) != 0;
        params.part_above = (b & 0x04) != 0;
    }
    if (shape == Shape::recurring) {
        const std::size_t distinct = 1 + b % 8;
        for (std::size_t i = 0; i < distinct; ++i) {
            // With bit 6: traps among the repeated values, which must never be
            // taken for one another (signed zeros, NaN, infinities, neighbours
            // one ulp apart).
            const std::uint8_t control = (b & 0x40) != 0 ? in.byte() : 2;
            if (control % 4 == 0) {
                params.pool.push_back(special(static_cast<std::uint8_t>(control >> 2)));
            } else if (control % 4 == 1 && i > 0) {
                params.pool.push_back(step_ulps(params.pool.back(), (control & 0x80) != 0 ? -1 : 1));
            } else {
                params.pool.push_back(lattice_value(in, params.pow10));
            }
        }
        if ((b & 0x80) != 0) params.pool.back() += off_step(in, params.pow10);  // a fee with a fraction of a cent
        params.near_equal = (b & 0x20) != 0;
    }
    return params;
}

double shaped_value(Reader& in, const ShapeParams& params, const std::vector<NumEntry>& nums, double target) {
    const std::uint8_t mode = in.byte();
    if (mode % 16 == 0) return classic_value(in, nums, target);
    double value;
    switch (params.shape) {
        case Shape::recurring: {
            const double amount = params.pool[mode % params.pool.size()];
            if (!params.near_equal) return amount;
            return amount + static_cast<double>(in.byte()) / (256.0 * params.pow10);
        }
        case Shape::wide: value = wide_cents(in); break;
        default: value = lattice_value(in, params.pow10); break;
    }
    if (params.near_step) {
        const auto byte = static_cast<std::int8_t>(in.byte());
        const int part = params.part_above ? std::abs(static_cast<int>(byte)) : byte;
        if (params.typed_part) return value + static_cast<double>(part) / (10000.0 * params.decimal);
        return value + static_cast<double>(part) / (128.0 * 64.0 * params.pow10);
    }
    return mode % 8 == 1 ? value + off_step(in, params.pow10) : value;  // a few off the step
}

std::uint64_t combinations(std::uint64_t n, std::uint64_t k) {
    std::uint64_t result = 1;
    for (std::uint64_t i = 1; i <= k; ++i) {
        result = result * (n - k + i) / i;  // exact: a product of i consecutive integers divides by i!
        if (result > kMaxCombinations) return kMaxCombinations + 1;
    }
    return result;
}

// The largest size up to which every combination fits the budget.
std::uint64_t affordable_sizes(std::uint64_t n) {
    std::uint64_t total = 0;
    for (std::uint64_t k = 1; k <= n; ++k) {
        total += combinations(n, k);
        if (total > kMaxCombinations) return k - 1;
    }
    return n;
}

}  // namespace

SearchCase decode_case(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    SearchCase out;
    const std::size_t n = in.byte() % (kMaxEntries + 1);
    const std::uint8_t combos_byte = in.byte();
    const std::uint8_t target_mode = in.byte();

    // Half the inputs are of the classic mix, the others of a shape.
    const std::uint8_t shape_byte = (target_mode / 6) % 6;
    const Shape shape = shape_byte < 3 ? Shape::classic : static_cast<Shape>(shape_byte - 2);
    double target;
    switch (target_mode % 6) {
        case 0: target = shape == Shape::classic ? in.raw_double() : 0.0; break;  // shaped: a lattice point, below
        case 1: target = static_cast<std::int8_t>(in.byte()) / 4.0; break;
        case 2: target = special(in.byte()); break;
        default: target = 0.0; break;  // 3..5: a sum of entries, set below
    }
    const ShapeParams params = shape == Shape::classic ? ShapeParams{} : shape_params(in, shape);
    if (shape != Shape::classic && target_mode % 6 == 0) target = lattice_target(in, params.pow10);
    for (std::size_t i = 0; i < n; ++i) {
        const double value =
            shape == Shape::classic ? classic_value(in, out.nums, target) : shaped_value(in, params, out.nums, target);
        out.nums.push_back(NumEntry{value, i});
    }

    if (target_mode % 6 >= 3) {
        const std::uint64_t mask = in.u64();  // read in this order: the corpus depends on it
        target = nudge(masked_sum(out.nums, mask), in.byte());
    }
    out.target = target;

    // combos 255 stands for the largest value; any combos is lowered to the
    // largest affordable size when the search would cost more than the budget.
    const std::uint64_t wanted = combos_byte == 255 ? std::numeric_limits<std::uint64_t>::max() : combos_byte % 10;
    const std::uint64_t affordable = affordable_sizes(n);
    out.combos = (wanted < n ? wanted : n) > affordable ? affordable : wanted;
    return out;
}

}  // namespace corvant::fuzz
