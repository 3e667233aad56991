"""Native extension module (C++) that finds which numbers add up to a total."""

from collections.abc import Sequence
from typing import SupportsFloat, SupportsIndex

__all__ = ["find_match"]

def find_match(
    nums: Sequence[tuple[SupportsFloat | SupportsIndex, SupportsIndex]],
    target: float,
    combos: int,
    debug: bool,
) -> tuple[list[int], list[float]] | tuple[None, None]:
    """Ids and values of the first combination of at most `combos` items whose
    values sum to within 1e-6 of `target` (strictly), or (None, None).

    Sizes are tried in increasing order, and within one size the combinations
    in lexicographic order of the items' positions. Each sum is a left fold of
    double additions from +0.0. With `debug`, "Attempting with {k} combos" is
    written to file descriptor 1 before each size k.
    """
