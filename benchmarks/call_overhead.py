"""Times the fixed cost of a find_match call (binding, conversion, result) for
two builds of the module in one run, and prints their ratios.

    python3 benchmarks/call_overhead.py BEFORE_DIR AFTER_DIR [--repeat 200]

Both builds are loaded into this one process (each under the module name
corvant, from its own file) and timed in alternation, many short repeats each,
so that the load of a shared machine falls on both alike; each figure is the
fastest repeat. A ratio above 1 means AFTER is slower.
"""

from __future__ import annotations

import argparse
import timeit

from bench import load  # this script's folder is on sys.path


def raises(call):
    try:
        call()
    except TypeError:
        pass


def cases(f):
    small = [(1.0, 1), (2.0, 2), (3.0, 3)]
    pairs = [(float(i) + 0.5, i) for i in range(20_000)]
    return {
        "3 pairs, match of 2": (lambda: f(small, 5.0, 2, False), 2_000),
        "3 pairs, keywords": (lambda: f(nums=small, target=5.0, combos=2, debug=False), 2_000),
        "20,000 pairs, combos=1, no match": (lambda: f(pairs, -1.0, 1, False), 5),
        "binding error": (lambda: raises(lambda: f()), 2_000),
        "refused argument": (lambda: raises(lambda: f(small, "x", 1, False)), 2_000),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--repeat", type=int, default=200)
    args = parser.parse_args()
    seen: list[str] = []  # the same build given twice is loaded from a copy
    builds = {"before": cases(load(args.before, seen)), "after": cases(load(args.after, seen))}
    best = {label: {name: float("inf") for name in builds[label]} for label in builds}
    for _ in range(args.repeat):
        for label, table in builds.items():
            for name, (call, number) in table.items():
                best[label][name] = min(best[label][name], timeit.timeit(call, number=number) / number)
    print(f"{'case':36} {'before':>12} {'after':>12} {'after/before':>13}")
    for name, before in best["before"].items():
        after = best["after"][name]
        print(f"{name:36} {before * 1e6:10.3f}us {after * 1e6:10.3f}us {after / before:13.3f}")


if __name__ == "__main__":
    main()
