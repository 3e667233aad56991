"""Calls find_match along every kind of path, a few times each, for a memcheck
run (scripts/valgrind.sh). Trace lines go to /dev/null; diagnostics on
standard error go to /dev/null as well, so the run's own output stays readable.
"""

import collections
import os
import sys

import corvant

REPEAT = 20
find_match = corvant.find_match
devnull = os.open(os.devnull, os.O_WRONLY)
saved_out, saved_err = os.dup(1), os.dup(2)
sys.stderr.flush()
os.dup2(devnull, 1)
os.dup2(devnull, 2)


class Sequence:
    def __init__(self, items, length=None):
        self.items, self.length = items, len(items) if length is None else length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


class Index:
    def __index__(self):
        return 3


class TypeErrorWithCause:
    def __index__(self):
        raise TypeError("refused") from ValueError("cause")


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class RaisesUnprintable:
    def __float__(self):
        raise TypeError(Unprintable())


Pair = collections.namedtuple("Pair", "value id")
big = [(i + 0.25, 2**64 - 1 - i) for i in range(60)]

calls = [
    lambda: find_match(big, big[0][0] + big[30][0] + big[59][0], 3, False),
    lambda: find_match(big, -1.0, 2, False),
    lambda: find_match(big, -1.0, 2, True),
    lambda: find_match([(-0.0, 0), Pair(2, True)], 0.0, 5, True),
    lambda: find_match(Sequence(big[:10], 10**6), 1e9, 2**64 - 1, False),
    lambda: find_match(tuple(big[:10]), 1.25, Index(), False),
    lambda: find_match("x", 1.0, 1, False),
    lambda: find_match({}, 1.0, 1, False),
    lambda: find_match([[1.0, 2]], 1.0, 1, False),
    lambda: find_match([(1.0, 2, 3)], 1.0, 1, False),
    lambda: find_match([(1.0, -1)], 1.0, 1, False),
    lambda: find_match([(RaisesUnprintable(), 1)], 1.0, 1, False),
    lambda: find_match(big, 10**400, 1, False),
    lambda: find_match(big, 1.0, TypeErrorWithCause(), False),
    lambda: find_match(big, 1.0, 1, None),
    lambda: find_match(),
    lambda: find_match(big, 1.0, 1, False, 5),
    lambda: find_match(big, 1.0, x=1),
    lambda: find_match(big, 1.0, 1, False, nums=big),
    lambda: find_match(big, 1.0, 1, False, **{"\udc80": 1}),
    lambda: find_match(Sequence(big, 2**60), 1.0, 1, False),
]

sys.unraisablehook = lambda unraisable: None
for call in calls:
    for _ in range(REPEAT):
        try:
            call()
        except (TypeError, ValueError, OverflowError):
            pass
        except BaseException as error:  # InternalError ("capacity overflow")
            internal_error = type(error)

# A trace line that cannot be written, and an InternalError taken back.
read_end, write_end = os.pipe()
os.close(read_end)
os.dup2(write_end, 1)
for _ in range(REPEAT):
    try:
        find_match(big, -1.0, 2, True)
    except internal_error:
        pass
os.dup2(devnull, 1)


class TakenBack:
    def __float__(self):
        raise internal_error("taken back")


for _ in range(REPEAT):
    try:
        find_match([(TakenBack(), 1)], 1.0, 1, False)
    except internal_error:
        pass

sys.stderr.flush()
os.dup2(saved_out, 1)
os.dup2(saved_err, 2)
print(f"{len(calls) + 2} paths, {REPEAT} calls each")
