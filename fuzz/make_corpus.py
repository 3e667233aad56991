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
    return seeds


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, data in build().items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
