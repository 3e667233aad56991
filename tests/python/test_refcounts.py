"""Every success and error path, repeated many times, leaves the reference
counts of the argument objects (and of everything inside nums) unchanged."""

import gc
import os
import sys
import tracemalloc

import pytest

from corvant import find_match
from convertible import Float, Index

TIMES = 1000


def fresh_float(x):
    # Not a code constant: no other reference shares the object.
    return float(repr(x))


def fresh_int(n):
    return int(str(n))


class RaisesFromLen:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        raise ValueError("no length")

    def __getitem__(self, i):
        return self.items[i]


class IterationFails:
    def __init__(self, item, error_type):
        self.item, self.error_type = item, error_type

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i == 0:
            return self.item
        raise self.error_type("stop")


class CausedIndex:
    def __index__(self):
        raise TypeError("m") from ValueError("why")


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class UnprintableIndex:
    def __index__(self):
        raise TypeError(Unprintable())


class Huge:
    def __len__(self):
        return 2**60

    def __getitem__(self, i):
        raise AssertionError


class Watched:
    """An object of our own for the refused positions."""


def nums_of(*pairs):
    return [(fresh_float(v), fresh_int(i)) for v, i in pairs]


def contents(obj):
    """The object and what it holds, as far as a call reads it."""
    out = [obj]
    if isinstance(obj, (list, tuple)):
        for item in obj:
            out.extend(contents(item))
    elif isinstance(obj, dict):
        for key, value in obj.items():
            out.extend(contents(key) + contents(value))
    elif not isinstance(obj, (int, float, str, bytes)) and obj is not None:
        out.append(type(obj))  # a type-mismatch error holds the type
        out.extend(contents(getattr(obj, "__dict__", {})))
    return out


NUMS = nums_of((1.0, 10**12 + 1), (2.0, 10**12 + 2), (3.0, 2**64 - 1))
TARGET = fresh_float(4.0)
COMBOS = fresh_int(10**6)

PATHS = [
    # (name, args, kwargs, expected exception type or None)
    ("match", (NUMS, TARGET, COMBOS, False), {}, None),
    ("no match", (NUMS, fresh_float(99.0), COMBOS, False), {}, None),
    ("match by keywords", (), {"debug": False, "combos": COMBOS, "nums": NUMS, "target": TARGET}, None),
    ("conversion methods", ([(Float(4.0), Index(fresh_int(10**15)))], Float(4.0), Index(3), False), {}, None),
    ("len raises", (RaisesFromLen(nums_of((4.0, 10**13))), TARGET, COMBOS, False), {}, None),
    ("nums str", ("some text", TARGET, COMBOS, False), {}, TypeError),
    ("nums not a sequence", ({fresh_int(10**14): NUMS}, TARGET, COMBOS, False), {}, TypeError),
    ("item not a tuple", ([[fresh_float(1.0), fresh_int(10**13)]], TARGET, COMBOS, False), {}, TypeError),
    ("tuple of 3", ([(fresh_float(1.0), fresh_int(10**13), Watched())], TARGET, COMBOS, False), {}, ValueError),
    ("value refused", ([(Watched(), fresh_int(10**13))], TARGET, COMBOS, False), {}, TypeError),
    ("value overflow", ([(fresh_int(10**400), fresh_int(10**13))], TARGET, COMBOS, False), {}, OverflowError),
    ("id refused", ([(fresh_float(1.0), fresh_float(2.0))], TARGET, COMBOS, False), {}, TypeError),
    ("id negative", ([(fresh_float(1.0), fresh_int(-(10**13)))], TARGET, COMBOS, False), {}, OverflowError),
    ("iteration TypeError", (IterationFails((fresh_float(1.0), fresh_int(10**13)), TypeError), TARGET, COMBOS, False), {}, TypeError),
    ("iteration ValueError", (IterationFails((fresh_float(1.0), fresh_int(10**13)), ValueError), TARGET, COMBOS, False), {}, ValueError),
    ("target refused", (NUMS, Watched(), COMBOS, False), {}, TypeError),
    ("target overflow", (NUMS, fresh_int(10**400), COMBOS, False), {}, OverflowError),
    ("combos refused", (NUMS, TARGET, fresh_float(3.0), False), {}, TypeError),
    ("combos negative", (NUMS, TARGET, fresh_int(-(10**13)), False), {}, OverflowError),
    ("combos with a cause", (NUMS, TARGET, CausedIndex(), False), {}, TypeError),
    ("debug refused", (NUMS, TARGET, COMBOS, Watched()), {}, TypeError),
    ("missing arguments", (NUMS,), {"target": TARGET}, TypeError),
    ("too many positional", (NUMS, TARGET, COMBOS, False, Watched()), {"nums": NUMS}, TypeError),
    ("unexpected keyword", (NUMS, TARGET, COMBOS), {"undefined": Watched()}, TypeError),
    ("multiple values", (NUMS, TARGET, COMBOS, False), {"nums": NUMS}, TypeError),
    ("lone surrogate keyword", (NUMS, TARGET, COMBOS, False), {"x\udc80": Watched()}, TypeError),
]


def checked_call(args, kwargs, expected):
    if expected is None:
        find_match(*args, **kwargs)
        return
    try:
        find_match(*args, **kwargs)
    except expected:
        pass
    else:
        raise AssertionError("no exception")


def assert_refcounts_stable(args, kwargs, expected, times=TIMES):
    watched = [o for a in (args, kwargs) for o in contents(a)]
    checked_call(args, kwargs, expected)  # first-use objects are made here
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(times):
        checked_call(args, kwargs, expected)
    after = [sys.getrefcount(o) for o in watched]
    changed = [(repr(o)[:60], b, a) for o, b, a in zip(watched, before, after) if b != a]
    assert not changed


@pytest.mark.parametrize("args, kwargs, expected", [p[1:] for p in PATHS], ids=[p[0] for p in PATHS])
def test_reference_counts_unchanged(args, kwargs, expected):
    assert_refcounts_stable(args, kwargs, expected)


def test_reference_counts_unchanged_on_trace_lines(capfd):
    assert_refcounts_stable((NUMS, fresh_float(99.0), fresh_int(5), True), {}, None)
    assert capfd.readouterr().out.count("Attempting with 5 combos\n") == TIMES + 1


def test_reference_counts_unchanged_on_unprintable_message(monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", lambda hook_args: None)
    assert_refcounts_stable((NUMS, TARGET, UnprintableIndex(), False), {}, TypeError)


@pytest.fixture
def quiet_stderr():
    """Descriptor 2 to /dev/null: each internal failure writes a diagnostic."""
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    os.close(null)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def test_reference_counts_unchanged_on_internal_failure(quiet_stderr):
    assert_refcounts_stable((Huge(), TARGET, COMBOS, False), {}, BaseException)


def test_no_objects_or_memory_left_behind(monkeypatch, quiet_stderr):
    # A secondary check across all paths at once: neither the number of
    # objects the collector tracks nor the traced memory grows.
    monkeypatch.setattr(sys, "unraisablehook", lambda hook_args: None)
    paths = [p[1:] for p in PATHS] + [((Huge(), TARGET, COMBOS, False), {}, BaseException)]

    def run_all(times):
        for _ in range(times):
            for args, kwargs, expected in paths:
                checked_call(args, kwargs, expected)

    run_all(50)
    gc.collect()
    tracemalloc.start()
    try:
        objects = len(gc.get_objects())
        memory = tracemalloc.get_traced_memory()[0]
        run_all(500)
        gc.collect()
        grown_objects = len(gc.get_objects()) - objects
        grown_memory = tracemalloc.get_traced_memory()[0] - memory
    finally:
        tracemalloc.stop()
    # One leaked object per call would be 500 per path.
    assert grown_objects < 50
    assert grown_memory < 64 * 1024
