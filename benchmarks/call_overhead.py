"""Times the fixed cost of a find_match call (binding, conversion, result) for
two builds of the module in one run, and prints their ratios.

    python3 benchmarks/call_overhead.py BEFORE_DIR AFTER_DIR [--rounds 7]

Each directory is put first on PYTHONPATH of a child interpreter. The rounds
alternate between the builds; each figure is the fastest of all its rounds
(the machine is shared and noisy). A ratio above 1 means AFTER is slower.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, sys, timeit
import corvant
f = corvant.find_match
small = [(1.0, 1), (2.0, 2), (3.0, 3)]
pairs = [(float(i) + 0.5, i) for i in range(20_000)]
cases = {
    "3 pairs, match of 2": (lambda: f(small, 5.0, 2, False), 20_000),
    "3 pairs, keywords": (lambda: f(nums=small, target=5.0, combos=2, debug=False), 20_000),
    "20,000 pairs, combos=1, no match": (lambda: f(pairs, -1.0, 1, False), 50),
    "binding error": (lambda: _raises(lambda: f()), 20_000),
    "refused argument": (lambda: _raises(lambda: f(small, "x", 1, False)), 20_000),
}
def _raises(call):
    try:
        call()
    except TypeError:
        pass
out = {}
for name, (call, number) in cases.items():
    out[name] = min(timeit.repeat(call, number=number, repeat=5)) / number
print(json.dumps(out))
"""


def run(directory: str) -> dict[str, float]:
    env = dict(os.environ, PYTHONPATH=os.path.abspath(directory))
    done = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    best: dict[str, dict[str, float]] = {"before": {}, "after": {}}
    for _ in range(args.rounds):
        for label, directory in (("before", args.before), ("after", args.after)):
            for name, seconds in run(directory).items():
                best[label][name] = min(seconds, best[label].get(name, float("inf")))
    print(f"{'case':36} {'before':>12} {'after':>12} {'after/before':>13}")
    for name, before in best["before"].items():
        after = best["after"][name]
        print(f"{name:36} {before * 1e6:10.3f}us {after * 1e6:10.3f}us {after / before:13.3f}")


if __name__ == "__main__":
    main()
