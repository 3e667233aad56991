"""A small, obviously correct model of the search, for randomized comparison.

Sizes ascending, positions in lexicographic order (itertools.combinations
yields exactly that order), each sum a left fold of double additions from
+0.0, and a strict absolute tolerance of 1e-6.
"""

import itertools

TOLERANCE = 1e-6


def find_match_model(nums, target, combos):
    values = [float(v) for v, _ in nums]
    ids = [int(i) for _, i in nums]
    for k in range(1, min(combos, len(nums)) + 1):
        for positions in itertools.combinations(range(len(nums)), k):
            s = 0.0
            for p in positions:
                s += values[p]
            if abs(s - target) < TOLERANCE:
                return [ids[p] for p in positions], [values[p] for p in positions]
    return None, None
