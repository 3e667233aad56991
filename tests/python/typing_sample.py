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


class Ledger:
    """A sequence by __getitem__ and __len__ alone, with no __iter__."""

    def __init__(self, entries: list[Entry]) -> None:
        self._entries: list[Entry] = entries

    def __getitem__(self, index: int) -> Entry:
        return self._entries[index]

    def __len__(self) -> int:
        return len(self._entries)


# Values: anything float-convertible; ids: anything with __index__.
nums: list[tuple[SupportsFloat, SupportsIndex]] = [
    (250.0, 1),
    (Decimal("480.25"), 2),
    (Fraction(1301, 2), True),
    (7, 4),
]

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

# Any number type as the target, anything with __index__ as combos.
ledger = Ledger([Entry(1.5, 9), Entry(2.25, 10)])
print(corvant.find_match(ledger, Decimal("3.75"), 2, False))
print(corvant.find_match(ledger, Fraction(9, 4), True, False))
