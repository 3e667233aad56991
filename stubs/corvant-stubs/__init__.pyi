"""Native extension module (C++) that finds which numbers add up to a total."""

from collections.abc import Sequence
from typing import Protocol, SupportsFloat, SupportsIndex, type_check_only

__all__ = ["find_match"]

# A value is anything float() takes through __float__ or __index__; an id
# anything with __index__.
_Number = SupportsFloat | SupportsIndex
_Entry = tuple[_Number, SupportsIndex]

# The function iterates `nums` as Python does: through __iter__ or, failing
# that, __getitem__ with 0, 1, 2, ... until IndexError. So a class with only
# __getitem__ (and usually __len__) is accepted as well as a Sequence. The
# index is positional-only and an int, as a plain `def __getitem__(self, i: int)`
# declares it. str, set, dict with keys other than int, and generators do not
# fit; a dict keyed by int does, and is refused only when called.
@type_check_only
class _IndexedEntries(Protocol):
    def __getitem__(self, index: int, /) -> _Entry: ...

def find_match(
    nums: Sequence[_Entry] | _IndexedEntries,
    target: _Number,
    combos: SupportsIndex,
    debug: bool,
) -> tuple[list[int], list[float]] | tuple[None, None]:
    """Ids and values of the first combination of at most `combos` items whose
    values sum to within 1e-6 of `target` (strictly), or (None, None).

    Sizes are tried in increasing order, and within one size the combinations
    in lexicographic order of the items' positions. Each sum is a left fold of
    double additions from +0.0. With `debug`, "Attempting with {k} combos" is
    written to file descriptor 1 before each size k.
    """
