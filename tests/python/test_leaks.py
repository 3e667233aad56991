"""Repeated calls leak nothing: no reference, no Python object, no native memory.

Every path of the catalogue (call_paths.py: match, no match, trace lines, each
kind of refused argument, each binding error, InternalError from a failed trace
write and from an InternalError taken back from Python code) is repeated many
times; the reference counts of the inputs, the number of live objects and
memory blocks, the bytes malloc holds and the resident set size must not grow.
Paths that leave a trace line pending in the process run in a child interpreter.
"""

import ctypes
import gc
import os
import sys

import pytest

from call_paths import BY_NAME, PATHS, run_measure

CALLS = 1000
WARM_UP = 200
ROUNDS = 2

# Allowed growth over CALLS calls. A leak of one object, block or small native
# allocation per call overshoots each of these several times over; the RSS
# slack is a few pages, and the main paths use entry lists big enough (and
# results long enough) that leaking them would add megabytes.
MAX_OBJECTS = 5
MAX_BLOCKS = 50
MAX_MALLOC_BYTES = 16 * 1024
MAX_RSS_BYTES = 256 * 1024


class _MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in [
            "arena",
            "ordblks",
            "smblks",
            "hblks",
            "hblkhd",
            "usmblks",
            "fsmblks",
            "uordblks",
            "fordblks",
            "keepcost",
        ]
    ]


def _malloc_in_use():
    """Bytes handed out by the C allocator (0 where mallinfo2, a glibc call,
    is unavailable)."""
    if not sys.platform.startswith("linux"):
        return 0
    try:
        libc = ctypes.CDLL(None)
        libc.mallinfo2.restype = _MallInfo2
    except (OSError, AttributeError):
        return 0
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


class _MemoryCounters(ctypes.Structure):
    _fields_ = [("cb", ctypes.c_uint32), ("PageFaultCount", ctypes.c_uint32)] + [
        (name, ctypes.c_size_t)
        for name in [
            "PeakWorkingSetSize",
            "WorkingSetSize",
            "QuotaPeakPagedPoolUsage",
            "QuotaPagedPoolUsage",
            "QuotaPeakNonPagedPoolUsage",
            "QuotaNonPagedPoolUsage",
            "PagefileUsage",
            "PeakPagefileUsage",
            "PrivateUsage",
        ]
    ]


def _rss():
    """The memory the process holds, as the system counts it: the resident set
    (Linux), the private bytes (Windows), or where neither can be read
    (macOS) the peak resident set, which a leak raises as well."""
    if sys.platform.startswith("linux"):
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    if sys.platform == "win32":
        counters = _MemoryCounters()
        counters.cb = ctypes.sizeof(counters)
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.GetCurrentProcess.restype = ctypes.c_void_p
        kernel32.K32GetProcessMemoryInfo.argtypes = [ctypes.c_void_p, ctypes.POINTER(_MemoryCounters), ctypes.c_uint32]
        assert kernel32.K32GetProcessMemoryInfo(kernel32.GetCurrentProcess(), ctypes.byref(counters), counters.cb)
        return counters.PrivateUsage
    import resource

    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak if sys.platform == "darwin" else peak * 1024  # bytes on macOS, KiB elsewhere


def _measure():
    gc.collect()
    return {
        "objects": len(gc.get_objects()),
        "blocks": sys.getallocatedblocks(),
        "malloc": _malloc_in_use(),
        "rss": _rss(),
    }


def _tracked(objects):
    """The objects whose reference counts are watched: every argument and,
    inside lists and tuples, every item and element (recursively)."""
    seen, out, stack = set(), [], list(objects)
    while stack:
        obj = stack.pop()
        if obj is None or isinstance(obj, bool) or id(obj) in seen:
            continue
        if type(obj) is int and -5 <= obj <= 256:
            continue  # the interpreter's shared small ints: used everywhere
        seen.add(id(obj))
        out.append(obj)
        if type(obj) in (list, tuple):
            stack.extend(obj)
    return out


def _repeat(call, times):
    for _ in range(times):
        try:
            call()
        except BaseException:  # InternalError derives from BaseException
            pass


def growth(call, inputs, calls=CALLS, rounds=ROUNDS):
    """Runs call() `calls` times, `rounds` times over; returns how much each
    measure grew in the round where it grew least. A leak grows every round;
    the interpreter's own caches (3.13 fills some while printing a traceback)
    grow by a few dozen blocks in one round now and then."""
    watched = _tracked(inputs)
    _repeat(call, WARM_UP)
    _measure()  # first use of the measuring code allocates
    _repeat(call, WARM_UP)
    result = {}
    for _ in range(rounds):
        refs_before = [sys.getrefcount(obj) for obj in watched]
        before = _measure()
        _repeat(call, calls)
        after = _measure()
        refs_after = [sys.getrefcount(obj) for obj in watched]
        changed = [f"{type(obj).__name__}: {b} -> {a}" for obj, b, a in zip(watched, refs_before, refs_after) if a != b]
        for key in before:
            result[key] = min(result.get(key, after[key] - before[key]), after[key] - before[key])
        if "refcounts" not in result or len(changed) < len(result["refcounts"]):
            result["refcounts"] = changed
    return result


def check_growth(result):
    assert result["refcounts"] == []
    assert result["objects"] <= MAX_OBJECTS, result
    assert result["blocks"] <= MAX_BLOCKS, result
    assert result["malloc"] <= MAX_MALLOC_BYTES, result
    # ASan holds freed memory in its quarantine, so the RSS grows there
    # without a leak (and mallinfo2 sees none of its heap).
    if not os.environ.get("CORVANT_UNDER_SANITIZER"):
        assert result["rss"] <= MAX_RSS_BYTES, result


def check_outcome_and_growth(path):
    """Run inside the path's environment: the outcome is the path's own, and
    repeating it grows nothing."""
    path.check_outcome()
    if path.raises is None:
        first = path.call()
        assert path.call() == first
    return growth(path.call, path.inputs())


@pytest.mark.parametrize("path", PATHS, ids=[p.name for p in PATHS])
def test_call_paths_leak_nothing(path):
    check_growth(run_measure(path, check_outcome_and_growth))


def test_unprintable_inner_error_is_reported_once_per_call(monkeypatch):
    # The inner TypeError's str() fails: it is reported as unraisable.
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(type(u.exc_value)))
    BY_NAME["combos message unprintable"].check_outcome()
    assert reported == [RuntimeError]
