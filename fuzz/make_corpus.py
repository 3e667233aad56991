"""Writes the seed corpus (fuzz/corpus/) for find_match_fuzzer: the search's
classic cases, encoded in the byte layout that input_decoder.cpp reads.

    python3 fuzz/make_corpus.py
"""

import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_COMBOS = 255  # the byte that stands for the largest combos


def raw(value):
    return struct.pack(">d", value)


def case(values, target, combos, target_bytes=None):
    """Entries given as raw doubles (mode 0), or as pre-encoded bytes."""
    out = bytearray([len(values), combos])
    out += target_bytes if target_bytes is not None else b"\x00" + raw(target)
    for value in values:
        out += value if isinstance(value, bytes) else b"\x00" + raw(value)
    return bytes(out)


def special(index):
    return bytes([3, index])  # NaN, -NaN, inf, -inf, 0.0, -0.0, ...


def units24(value):
    """A signed 24-bit count of steps, as lattice_value reads it."""
    return (value & 0xFFFFFF).to_bytes(3, "big")


# The target byte's values that pick a shape (input_decoder.cpp: the high
# part of the byte, 3 to 5), with a lattice-point target (low part 0) or a
# sum of entries (3).
LATTICE, RECURRING, WIDE = 3 * 6, 4 * 6, 5 * 6
SUM_OF_ENTRIES = 3


def shaped(shape, n, combos, params, entries, tail=b""):
    return bytes([n, combos, shape]) + params + b"".join(entries) + tail


def control(kind, ulps=0):
    """lattice_target's control byte: the kind of move, then -8..7 ulps."""
    return bytes([(ulps + 8) << 3 | kind])


def shaped_seeds(rng):
    seeds = {}
    cents = [bytes([2]) + units24(rng.randrange(100, 500_001)) for _ in range(40)]
    # Four entries an eighth of a cent off the step late in the order
    # (off_step byte 3: 1/8 of a step); the target is their sum, which only
    # all four together reach (half a cent off the lattice).
    planted = list(cents)
    for i in (33, 35, 37, 39):
        planted[i] = bytes([1]) + units24(rng.randrange(100, 500_001)) + bytes([3])
    mask = sum(1 << i for i in (33, 35, 37, 39))
    seeds["lattice_planted_late"] = shaped(
        LATTICE + SUM_OF_ENTRIES, 40, 4, bytes([2]), planted, struct.pack(">Q", mask) + bytes([0x20])
    )
    # Cents and a target half a cent off the lattice (kind 3).
    seeds["lattice_half_cent_off"] = shaped(LATTICE, 24, 4, bytes([2]) + units24(1_234_567) + control(3), cents[:24])
    # Whole units (step byte 0) with entries an eighth and a quarter off, and
    # a target a quarter off (kind 6, off_step byte 1).
    units = [bytes([2]) + units24(rng.randrange(10, 5000)) for _ in range(20)]
    units[5] = bytes([1]) + units24(200) + bytes([3])
    units[9] = bytes([1]) + units24(300) + bytes([1])
    seeds["lattice_units_with_fractions"] = shaped(
        LATTICE, 20, 3, bytes([0]) + units24(900) + control(6) + bytes([1]), units
    )
    # Five recurring amounts over forty entries, the target a sum of four.
    pool = b"".join(units24(rng.randrange(100, 500_001)) for _ in range(5))
    picks = [bytes([1 + rng.randrange(15)]) for _ in range(40)]
    seeds["recurring_amounts"] = shaped(
        RECURRING + SUM_OF_ENTRIES,
        40,
        4,
        bytes([4]) + pool,
        picks,
        struct.pack(">Q", (1 << 3) | (1 << 11) | (1 << 20) | (1 << 33)) + bytes([0x20]),
    )
    # Cents up to 10^12, either sign, and a target between the cents.
    wide = [bytes([2, rng.randrange(256)]) + rng.randbytes(5) for _ in range(24)]
    seeds["wide_range_cents"] = shaped(WIDE, 24, 4, bytes([0]) + units24(4_000_000) + control(3), wide)
    # Recurring amounts beside their traps (the params byte's bit 6, one
    # control byte a value): an amount, its neighbour one ulp up, +0.0 and
    # -0.0 (specials 4 and 5); twenty entries, the target a sum of five.
    pool = bytes([2]) + units24(rng.randrange(100, 500_001)) + bytes([1, 4 << 2, 5 << 2])
    picks = [bytes([1 + rng.randrange(15)]) for _ in range(20)]
    seeds["recurring_with_traps"] = shaped(
        RECURRING + SUM_OF_ENTRIES,
        20,
        5,
        bytes([0x40 | 3]) + pool,
        picks,
        struct.pack(">Q", 0b1011000101 << 4) + bytes([0x20]),
    )
    # Near-equal amounts (the params byte's bit 5): five amounts, each entry
    # one of them plus a part of a cent (one byte a value); forty entries,
    # the target a sum of five late ones, then a target half a cent off a
    # cent (kind 3) over the same entries.
    pool = b"".join(units24(rng.randrange(100, 500_001)) for _ in range(5))
    picks = [bytes([1 + rng.randrange(15), rng.randrange(256)]) for _ in range(40)]
    seeds["near_equal_amounts"] = shaped(
        RECURRING + SUM_OF_ENTRIES,
        40,
        5,
        bytes([0x20 | 4]) + pool,
        picks,
        struct.pack(">Q", 0b1010100101 << 28) + bytes([0x20]),
    )
    seeds["near_equal_half_cent_off"] = shaped(
        RECURRING, 40, 5, bytes([0x20 | 4]) + pool + units24(rng.randrange(100, 2_500_001)) + control(3), picks
    )
    return seeds


def build():
    seeds = {}
    abc = [1.0, 2.0, 3.0]
    for target in (3.0, 4.0, 5.0, 6.0):
        seeds[f"three_entries_target_{target:g}"] = case(abc, target, 2)
    seeds["three_entries_all_sizes"] = case(abc, 6.0, 3)
    seeds["largest_combos"] = case(abc, 6.0, MAX_COMBOS)
    seeds["largest_combos_no_match"] = case(abc, 60.0, MAX_COMBOS)
    seeds["tolerance_equal_misses"] = case([1e-6], 0.0, 1)
    seeds["tolerance_zero_entry"] = case([0.0], 1e-6, 1)
    seeds["tolerance_just_inside"] = case([1.000001], 1.0, 1)
    seeds["tolerance_just_outside"] = case([2.000001], 2.0, 1)
    seeds["point_one_plus_point_two"] = case([0.1, 0.2], 0.3, 2)
    seeds["cancellation_order"] = case([1e16, 3.0, -1e16], 4.0, 3)
    seeds["infinities"] = case([float("inf"), float("-inf")], float("inf"), 2)
    seeds["nan_first"] = case([float("nan"), 1.0], 1.0, 2)
    seeds["opposites"] = case([5.0, -5.0], 0.0, 2)
    seeds["negative_zero"] = case([special(5)], 0.0, 1)
    seeds["duplicates"] = case([2.0, 2.0, 4.0], 4.0, 2)
    seeds["combos_zero"] = case(abc, 1.0, 0)
    seeds["empty"] = case([], 1.0, 3)
    rng = random.Random(2024)
    # Many entries: the vector kernels and the index take over.
    small = [bytes([8, rng.randrange(256)]) for _ in range(64)]
    seeds["sixty_four_small_ints"] = case(small, 0, 3, target_bytes=b"\x01" + bytes([40]))
    # Entries that complete earlier ones to just inside or outside the bound.
    edge = [bytes([1, rng.randrange(256)]) for _ in range(20)]
    edge += [bytes([6, rng.randrange(256), rng.randrange(256)]) for _ in range(20)]
    seeds["completions_at_the_bound"] = case(edge, 0, 4, target_bytes=b"\x01" + bytes([12]))
    # A target that is a sum of entries, nudged by ulps.
    mixed = [bytes([7, rng.randrange(256), rng.randrange(256)]) for _ in range(30)]
    tail = struct.pack(">Q", (1 << 3) | (1 << 17) | (1 << 29)) + bytes([0b0101])
    seeds["sum_of_three_nudged"] = case(mixed, 0, 3, target_bytes=b"\x03") + tail
    specials = [special(i) for i in range(12)] + [bytes([4]) + raw(5e-324)]
    seeds["nonfinite_and_signed_zero"] = case(specials, 0.0, 3, target_bytes=b"\x02" + bytes([11]))
    seeds.update(shaped_seeds(rng))
    return seeds


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in build().items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
