"""The search as seen through Python: the fixed order, the strict tolerance,
left-fold sums, non-finite values, signed zeros and the bounds of ids and
combos; plus a randomized comparison with the pure-Python model."""

import math
import struct

import pytest
from corvant import find_match
from hypothesis import example, given
from hypothesis import strategies as st

from model import TOLERANCE, find_match_model

U64_MAX = 2**64 - 1
INF = math.inf
NAN = math.nan


def bits(values):
    """Values compared bit for bit (keeps -0.0 apart from 0.0)."""
    return None if values is None else [struct.pack("<d", v) for v in values]


def assert_same(result, expected):
    assert result[0] == expected[0]
    assert bits(result[1]) == bits(expected[1])


ABC = [(1.0, 10), (2.0, 20), (3.0, 30)]

CASES = [
    # (name, nums, target, combos, expected ids, expected values)
    ("size 1 wins over an earlier pair", ABC, 3.0, 2, [30], [3.0]),
    ("lexicographic pair AC", ABC, 4.0, 2, [10, 30], [1.0, 3.0]),
    ("lexicographic pair BC", ABC, 5.0, 2, [20, 30], [2.0, 3.0]),
    ("no pair reaches", ABC, 6.0, 2, None, None),
    ("triple", ABC, 6.0, 3, [10, 20, 30], [1.0, 2.0, 3.0]),
    ("combos above n", ABC, 6.0, 50, [10, 20, 30], [1.0, 2.0, 3.0]),
    ("combos 0 tries nothing", ABC, 3.0, 0, None, None),
    ("empty nums", [], 0.0, 3, None, None),
    ("repeated single before the pair", [(2.0, 7), (2.0, 7), (4.0, 9)], 4.0, 2, [9], [4.0]),
    ("first of two equal entries", [(2.0, 7), (2.0, 8), (4.0, 9)], 2.0, 2, [7], [2.0]),
    ("equal entries pair up", [(2.0, 7), (2.0, 7)], 4.0, 2, [7, 7], [2.0, 2.0]),
    ("difference equal to the tolerance", [(1e-6, 1)], 0.0, 1, None, None),
    ("zero against the tolerance", [(0.0, 1)], 1e-6, 1, None, None),
    ("just inside the tolerance", [(1.000001, 1)], 1.0, 1, [1], [1.000001]),
    ("just outside the tolerance", [(2.000001, 1)], 2.0, 1, None, None),
    ("0.1 + 0.2 is not 0.3 exactly", [(0.1, 1), (0.2, 2)], 0.3, 2, [1, 2], [0.1, 0.2]),
    ("left fold order", [(1e16, 1), (3.0, 2), (-1e16, 3)], 4.0, 3, [1, 2, 3], [1e16, 3.0, -1e16]),
    ("left fold order, size 1", [(1e16, 1), (3.0, 2), (-1e16, 3)], 3.0, 3, [2], [3.0]),
    ("NaN entry skipped", [(NAN, 1), (1.0, 2)], 1.0, 2, [2], [1.0]),
    ("infinite target never matches", [(INF, 1), (-INF, 2)], INF, 2, None, None),
    ("NaN target never matches", [(1.0, 1)], NAN, 1, None, None),
    ("inf - inf is NaN", [(INF, 1), (-INF, 2), (0.0, 3)], 0.0, 2, [3], [0.0]),
    ("sum overflows", [(1.7e308, 1), (1.7e308, 2)], INF, 2, None, None),
    ("negatives cancel", [(5.0, 1), (-5.0, 2)], 0.0, 2, [1, 2], [5.0, -5.0]),
    ("negative zero keeps its sign", [(-0.0, 1)], 0.0, 1, [1], [-0.0]),
    ("subnormal matches zero", [(5e-324, 1)], 0.0, 1, [1], [5e-324]),
    ("ids 0 and U64_MAX", [(1.0, 0), (2.0, U64_MAX)], 3.0, 2, [0, U64_MAX], [1.0, 2.0]),
    ("huge combos, match", ABC, 6.0, U64_MAX, [10, 20, 30], [1.0, 2.0, 3.0]),
    ("huge combos, no match", ABC, 7.0, U64_MAX, None, None),
]


@pytest.mark.parametrize("nums, target, combos, ids, values", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_known_answers(nums, target, combos, ids, values):
    assert_same(find_match(nums, target, combos, False), (ids, values))


def test_large_search_keeps_the_fixed_order():
    # 20 entries, size 5: the first passing combination in lexicographic order
    # is found, not any other of the many that pass.
    nums = [(float(i % 7), i) for i in range(20)]
    result = find_match(nums, 30.0, 5, False)
    assert_same(result, find_match_model(nums, 30.0, 5))


# Randomized comparison with the model. Values lean on the awkward cases:
# non-finite values, signed zeros, subnormals, duplicates, and values a few
# ulps either side of target +/- tolerance.

SPECIAL = st.sampled_from([0.0, -0.0, INF, -INF, NAN, 5e-324, -5e-324, 2.2250738585072014e-308, 1e16, -1e16])


def ulps_from(x, n):
    for _ in range(abs(n)):
        x = math.nextafter(x, INF if n > 0 else -INF)
    return x


@st.composite
def searches(draw, max_entries=7, max_combos=8, huge_combos=True):
    target = draw(st.one_of(st.sampled_from([0.0, -0.0, 1.0, 0.3, -2.5]), st.floats(-1e6, 1e6), SPECIAL))
    near = st.builds(
        lambda edge, n: ulps_from(target + edge, n),
        st.sampled_from([-TOLERANCE, 0.0, TOLERANCE]),
        st.integers(-3, 3),
    )
    pool = draw(
        st.lists(
            st.one_of(SPECIAL, near, st.floats(-10.0, 10.0), st.floats(allow_nan=True, allow_infinity=True)),
            min_size=1,
            max_size=5,
        )
    )
    # Drawing from a small pool makes duplicate values common.
    values = draw(st.lists(st.sampled_from(pool), max_size=max_entries))
    ids = draw(
        st.lists(
            st.one_of(st.sampled_from([0, 1, U64_MAX]), st.integers(0, U64_MAX)),
            min_size=len(values),
            max_size=len(values),
        )
    )
    combos = draw(st.one_of(st.integers(0, max_combos), st.just(U64_MAX) if huge_combos else st.nothing()))
    return list(zip(values, ids)), target, combos


@given(searches())
@example(([(0.1, 1), (0.2, 2), (0.3, 3)], 0.6, 3))
@example(([(-0.0, 5), (0.0, 6)], -0.0, 2))
def test_matches_the_model(search):
    nums, target, combos = search
    assert_same(find_match(nums, target, combos, False), find_match_model(nums, target, combos))


@given(searches(max_entries=30, max_combos=3, huge_combos=False))
def test_matches_the_model_on_longer_lists(search):
    # Longer lists, small sizes: the shape of most real searches.
    nums, target, combos = search
    assert_same(find_match(nums, target, combos, False), find_match_model(nums, target, combos))
