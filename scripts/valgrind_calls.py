"""Calls find_match along every path of the tests' catalogue
(tests/python/call_paths.py), a few times each, for a memcheck run
(scripts/valgrind.sh). Trace lines go to /dev/null (or to the closed or broken
descriptor a path asks for); diagnostics on standard error go to /dev/null as
well, so the run's own output stays readable.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

from call_paths import PATHS, environment

REPEAT = 20

for path in PATHS:
    with environment(path):
        for _ in range(REPEAT):
            path.checked_call()

print(f"{len(PATHS)} paths, {REPEAT} calls each")
