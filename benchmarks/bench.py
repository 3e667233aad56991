"""Times fixed cases through corvant.find_match and through a pure-Python reference.

Run against a Release build, e.g.
    PYTHONPATH=build/perf python3 benchmarks/bench.py [--repeat 5] [--quick]

No-match cases try every combination, so "combinations covered" is
C(n,1) + ... + C(n,K). The Python reference (itertools.combinations and an
explicit addition loop) is timed on a prefix of the work when the whole would
take too long and extrapolated per combination; such rows are marked "~".
Figures are medians of several runs on one core of a shared machine: compare
ratios from one run, not figures between runs.
"""

from __future__ import annotations

import argparse
import itertools
import math
import operator
import random
import statistics
import time

import corvant

TOL = 1e-6


def python_reference(nums, target, combos, budget=None):
    """The plain search; with `budget`, stops after that many combinations.

    Returns (result, combinations tried)."""
    values = [v for v, _ in nums]
    tried = 0
    for k in range(1, combos + 1):
        for c in itertools.combinations(range(len(values)), k):
            s = 0.0
            for i in c:
                s += values[i]
            tried += 1
            if abs(s - target) < TOL:
                return ([nums[i][1] for i in c], [values[i] for i in c]), tried
            if budget is not None and tried >= budget:
                return None, tried
    return (None, None), tried


def cents(rng, n, low=1.0, high=1000.0):
    """Values with two decimals: every sum of a few lies near a multiple of 0.01."""
    return [(round(rng.uniform(low, high), 2), i) for i in range(n)]


def covered(n, k):
    return sum(math.comb(n, j) for j in range(1, min(n, k) + 1))


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def no_match_case(name, n, k, seed, python_budget):
    rng = random.Random(seed)
    nums = cents(rng, n)
    # X.005 is 0.005 away from every sum: nothing passes, every combination is tried.
    target = round(k * 250.0) + 0.005
    return dict(name=name, nums=nums, target=target, k=k, covered=covered(n, k), python_budget=python_budget)


def cases(quick):
    out = [
        no_match_case("n=30 K=6", 30, 6, 1, None if not quick else 200_000),
        no_match_case("n=60 K=5", 60, 5, 2, 300_000),
        no_match_case("n=100 K=4", 100, 4, 3, 300_000),
        no_match_case("n=400 K=3", 400, 3, 4, 300_000),
        no_match_case("n=2000 K=2", 2000, 2, 5, 300_000),
        no_match_case("n=1500 K=3", 1500, 3, 6, 300_000),
        no_match_case("n=20000 K=2", 20000, 2, 7, 300_000),
    ]
    # An early match among many equal values: ten distinct values, the first
    # pair (0, 1) matches, so nothing should pay for sorting.
    rng = random.Random(8)
    distinct = [round(rng.uniform(1, 1000), 2) for _ in range(10)]
    nums = [(distinct[i % 10], i) for i in range(20000)]
    out.append(dict(name="n=20000 K=2 early, 10 distinct", nums=nums, target=nums[0][0] + nums[1][0], k=2,
                    covered=None, python_budget=None))
    return out


def run_case(case, repeat):
    nums, target, k = case["nums"], case["target"], case["k"]
    expected_none = case["covered"] is not None
    result = corvant.find_match(nums, target, k, False)
    assert (result == (None, None)) == expected_none, (case["name"], result)
    native = median_time(lambda: corvant.find_match(nums, target, k, False), repeat)

    budget = case["python_budget"]
    if budget is None or (case["covered"] is not None and case["covered"] <= budget):
        py_result, tried = python_reference(nums, target, k)
        assert py_result == result, (case["name"], py_result, result)
        python = median_time(lambda: python_reference(nums, target, k), max(1, min(repeat, 3)))
        estimated = False
    else:
        _, tried = python_reference(nums, target, k, budget)
        per = median_time(lambda: python_reference(nums, target, k, budget), max(1, min(repeat, 3))) / tried
        python = per * case["covered"]
        estimated = True
    return native, python, estimated


def conversion(repeat):
    """ns per pair to convert 10^6 (float, int) tuples: combos=0 does conversion only."""
    rng = random.Random(9)
    nums = [(rng.uniform(-1e6, 1e6), rng.randrange(1 << 40)) for _ in range(1_000_000)]
    per = 1e9 / len(nums)
    floor = median_time(lambda: tuple(nums), repeat) * per
    comprehension = median_time(lambda: [(float(v), operator.index(i)) for v, i in nums], repeat) * per
    native = median_time(lambda: corvant.find_match(nums, 0.0, 0, False), repeat) * per
    small = [(v, i & 0xFFFF) for v, i in nums]
    native_small = median_time(lambda: corvant.find_match(small, 0.0, 0, False), repeat) * per
    print()
    print("conversion of 10^6 (float, int) pairs, ns per pair")
    print(f"  tuple(nums) (floor)                        {floor:8.1f}")
    print(f"  [(float(v), operator.index(i)) ...]        {comprehension:8.1f}")
    print(f"  find_match(nums, 0.0, 0, False)            {native:8.1f}")
    print(f"  find_match, ids below 2^16                 {native_small:8.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="shorter Python reference runs")
    parser.add_argument("--no-conversion", action="store_true")
    args = parser.parse_args()

    print(f"{'case':34} {'seconds':>10} {'G comb/s':>10} {'python s':>11} {'ratio':>9}")
    for case in cases(args.quick):
        native, python, estimated = run_case(case, args.repeat)
        rate = f"{case['covered'] / native / 1e9:10.2f}" if case["covered"] else f"{'-':>10}"
        mark = "~" if estimated else " "
        print(f"{case['name']:34} {native:10.6f} {rate} {mark}{python:10.3f} {python / native:9.0f}")
    if not args.no_conversion:
        conversion(args.repeat)


if __name__ == "__main__":
    main()
