"""find_match used as a typed caller would; test_typing.py type-checks this file.

Each `reveal:` comment is the type that every checker must show on its line.
It also runs as a plain script.
"""

from decimal import Decimal
from fractions import Fraction
from typing import NamedTuple, SupportsFloat, SupportsIndex, reveal_type

import corvant


class Entry(NamedTuple):
    amount: float
    row: int


# Values: anything float-convertible; ids: anything with __index__.
nums: list[tuple[SupportsFloat, SupportsIndex]] = [(250.0, 1), (Decimal("480.25"), 2), (Fraction(1301, 2), True), (7, 4)]

result = corvant.find_match(nums, 1130.75, 3, False)
reveal_type(result)  # reveal: tuple[list[int], list[float]] | tuple[None, None]
if result[0] is None:
    reveal_type(result)  # reveal: tuple[None, None]
else:
    matched_ids, matched_values = result
    reveal_type(matched_ids)  # reveal: list[int]
    reveal_type(matched_values)  # reveal: list[float]
    print(sum(matched_values), matched_ids)

ids, values = corvant.find_match(nums=[Entry(1.5, 9)], target=1.5, combos=1, debug=False)
if ids is None:
    reveal_type(ids)  # reveal: None
    reveal_type(values)  # reveal: list[float] | None
else:
    reveal_type(ids)  # reveal: list[int]
    ids.append(10)
