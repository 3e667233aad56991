"""The result object: a new 2-tuple of new lists of exact ints and floats, or
(None, None)."""

import math

import pytest
from corvant import find_match

U64_MAX = 2**64 - 1


class Id:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class Value:
    def __float__(self):
        return 2.5


class MyInt(int):
    pass


class MyFloat(float):
    pass


@pytest.mark.parametrize(
    "nums, target, combos",
    [([(1.0, 1)], 1.0, 0), ([], 1.0, 3), ([(1.0, 1)], 9.0, 1), ([(math.nan, 1)], math.nan, 1)],
    ids=["combos 0", "empty nums", "no sum reaches", "NaN"],
)
def test_no_match_is_a_pair_of_none(nums, target, combos):
    result = find_match(nums, target, combos, False)
    assert type(result) is tuple
    assert result == (None, None)


@pytest.mark.parametrize(
    "value, id_, out_value, out_id",
    [
        (3, True, 3.0, 1),
        (True, False, 1.0, 0),
        (MyFloat(2.5), MyInt(7), 2.5, 7),
        (Value(), Id(U64_MAX), 2.5, U64_MAX),
        (2.5, 0, 2.5, 0),
    ],
    ids=["int value, True id", "True value, False id", "subclasses", "conversion methods", "id 0"],
)
def test_items_are_exact_int_and_float(value, id_, out_value, out_id):
    ids, values = find_match([(value, id_)], out_value, 1, False)
    assert type(ids) is list and type(values) is list
    assert ids == [out_id] and values == [out_value]
    assert type(ids[0]) is int and type(values[0]) is float


def test_big_id_and_negative_zero_come_back_unchanged():
    ids, values = find_match([(-0.0, U64_MAX)], 0.0, 1, False)
    assert ids == [U64_MAX]
    assert math.copysign(1.0, values[0]) == -1.0


def test_lists_follow_position_order_with_repeats():
    nums = [(2.0, 7), (5.0, 3), (2.0, 7), (1.0, 9)]
    assert find_match(nums, 5.0, 3, False) == ([3], [5.0])
    assert find_match(nums, 4.0, 3, False) == ([7, 7], [2.0, 2.0])
    ids, values = find_match(nums, 10.0, 4, False)
    assert ids == [7, 3, 7, 9] and values == [2.0, 5.0, 2.0, 1.0]


def test_every_call_returns_new_objects():
    nums = [(1.0, 10), (2.0, 20), (3.0, 30)]
    first = find_match(nums, 4.0, 2, False)
    second = find_match(nums, 4.0, 2, False)
    assert first == second == ([10, 30], [1.0, 3.0])
    assert first is not second
    assert first[0] is not second[0] and first[1] is not second[1]
    first[0].append(99)
    first[1].clear()
    assert find_match(nums, 4.0, 2, False) == ([10, 30], [1.0, 3.0])
