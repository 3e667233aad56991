"""The direct read of exact (float, int) entries gives what the general
conversion gives: ids on both sides of each digit boundary and of 2^63 (the
direct read's limit from 3.12), and the kinds of entry it must leave to the
general path."""

from collections import UserList

import corvant
import pytest

IDS = [0, 1, 2**30 - 1, 2**30, 2**30 + 1, 2**60 - 1, 2**60, 2**63 - 1, 2**63, 2**64 - 1]


class Id(int):
    pass


class Value(float):
    pass


class Pair(tuple):
    pass


@pytest.mark.parametrize("ident", IDS)
@pytest.mark.parametrize("container", [list, tuple, UserList])
def test_ids_come_back_unchanged(ident, container):
    nums = container([(0.5, 3), (-0.0, ident), (2.0, ident)])
    assert corvant.find_match(nums, 0.0, 2, False) == ([ident], [-0.0])
    assert corvant.find_match(container([(0.5, 3), (-0.0, ident), (2.0, ident)]), 2.5, 2, False) == (
        [3, ident],
        [0.5, 2.0],
    )


@pytest.mark.parametrize(
    "entry, ident",
    [
        ((1.0, True), 1),
        ((1.0, Id(2**40)), 2**40),
        ((Value(1.0), 5), 5),
        (Pair((1.0, 6)), 6),
    ],
)
def test_subclasses_take_the_general_path(entry, ident):
    ids, values = corvant.find_match([entry], 1.0, 1, False)
    assert ids == [ident] and type(ids[0]) is int
    assert values == [1.0] and type(values[0]) is float


@pytest.mark.parametrize(
    "ident, message", [(-1, "negative"), (-(2**40), "negative"), (-(2**63) - 1, "negative"), (2**64, "too big")]
)
def test_out_of_range_ids_still_refused(ident, message):
    with pytest.raises(OverflowError, match=message):
        corvant.find_match([(1.0, 0), (2.0, ident)], 1.0, 1, False)
