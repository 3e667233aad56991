"""Times the conversion of 10^6 (float, int) pairs on several interpreters in
one run, and prints each one's ratio to the first.

    python3 benchmarks/conversion_versions.py PYTHON=DIR [PYTHON=DIR ...] [--rounds 7]

PYTHON is an interpreter and DIR a build of the module for it (`pip install .
--target DIR` with that interpreter). A build cannot be loaded by another
interpreter version, so each is timed in its own child process; the children
run in alternation, round after round, so that the load of a shared machine
falls on all alike, and each figure is the fastest call seen. The cases are
bench.py's conversion calls (combos=0, so the call converts and returns).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

_CHILD = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
from bench import conversion_cases, load
find_match = load(sys.argv[2], [])
CLOCK = time.thread_time if sys.argv[4] == "cpu" else time.perf_counter
best = {}
for case in conversion_cases():
    nums = case["nums"]
    times = []
    for _ in range(int(sys.argv[3])):
        start = CLOCK()
        find_match(nums, 0.0, 0, False)
        times.append(CLOCK() - start)
    best[case["name"]] = min(times)
print(json.dumps({"version": sys.version.split()[0], "best": best}))
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", metavar="PYTHON=DIR")
    parser.add_argument("--rounds", type=int, default=7, help="child processes per build")
    parser.add_argument("--calls", type=int, default=5, help="timed calls per case in each child")
    parser.add_argument(
        "--clock",
        choices=("wall", "cpu"),
        default="wall",
        help="cpu: the calling thread's CPU time, which leaves out the time other processes "
        "hold the core (default: wall-clock time)",
    )
    args = parser.parse_args()
    builds = [tuple(item.split("=", 1)) for item in args.builds]
    best: dict[int, dict[str, float]] = {}
    versions: dict[int, str] = {}
    for _ in range(args.rounds):
        for index, (python, directory) in enumerate(builds):
            out = subprocess.run(
                [python, "-c", _CHILD, HERE, directory, str(args.calls), args.clock],
                capture_output=True,
                text=True,
                check=True,
            ).stdout
            report = json.loads(out)
            versions[index] = report["version"]
            seen = best.setdefault(index, {})
            for name, seconds in report["best"].items():
                seen[name] = min(seen.get(name, float("inf")), seconds)
    names = list(best[0])
    print(f"{'case':34} " + " ".join(f"{versions[i]:>16}" for i in range(len(builds))))
    for name in names:
        row = []
        for index in range(len(builds)):
            seconds = best[index][name]
            row.append(f"{seconds * 1e3:7.2f} ms {seconds / best[0][name]:5.2f}x")
        print(f"{name:34} " + " ".join(f"{cell:>16}" for cell in row))


if __name__ == "__main__":
    main()
