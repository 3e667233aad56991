"""Every success and error path of the catalogue (call_paths.py), repeated many
times, leaves the reference counts of the argument objects (and of everything
inside nums) unchanged."""

import gc
import sys
import tracemalloc

import pytest

from call_paths import BY_NAME, PATHS, environment, run_measure

TIMES = 1000


def contents(obj):
    """The object and what it holds, as far as a call reads it. The
    interpreter's shared small ints are left out: anything may move their counts."""
    if type(obj) is int and -5 <= obj <= 256:
        return []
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


def changed_refcounts(path, times=TIMES):
    """Repeats the path; returns the watched objects whose count moved."""
    watched = [o for a in path.inputs() for o in contents(a)]
    path.checked_call()  # first-use objects are made here
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(times):
        path.checked_call()
    after = [sys.getrefcount(o) for o in watched]
    return [(repr(o)[:60], b, a) for o, b, a in zip(watched, before, after) if b != a]


@pytest.mark.parametrize("path", PATHS, ids=[p.name for p in PATHS])
def test_reference_counts_unchanged(path):
    assert not run_measure(path, changed_refcounts)


def test_reference_counts_unchanged_on_trace_lines(capfd):
    path = BY_NAME["trace lines"]
    assert not changed_refcounts(path)
    assert capfd.readouterr().out.count("Attempting with 5 combos\n") == TIMES + 1


def test_no_objects_or_memory_left_behind():
    # A secondary check across all paths at once: neither the number of
    # objects the collector tracks nor the traced memory grows.
    paths = [p for p in PATHS if not p.own_process]

    def run_all(times):
        for _ in range(times):
            for path in paths:
                path.checked_call()

    with environment(*paths):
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
