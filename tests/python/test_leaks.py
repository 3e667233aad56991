"""Repeated calls leak nothing: no reference, no Python object, no native memory.

Every path through a call (match, no match, trace lines, each kind of refused
argument, each binding error, InternalError from a failed trace write and from
an InternalError taken back from Python code) is repeated many times; the
reference counts of the inputs, the number of live objects and memory blocks,
the bytes malloc holds and the resident set size must not grow. Paths that need
their own file descriptors run in a child interpreter.
"""

import collections
import ctypes
import gc
import json
import os
import subprocess
import sys
import textwrap

import pytest

import corvant
from convertible import Float, Index

CALLS = 1000
WARM_UP = 200

# Allowed growth over CALLS calls. A leak of one object, block or small native
# allocation per call overshoots each of these several times over; the RSS
# slack is a few pages, and the main paths use entry lists big enough (and
# results long enough) that leaking them would add megabytes.
MAX_OBJECTS = 5
MAX_BLOCKS = 50
MAX_MALLOC_BYTES = 16 * 1024
MAX_RSS_BYTES = 256 * 1024


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]


def _malloc_in_use():
    """Bytes handed out by the C allocator (0 where mallinfo2 is unavailable)."""
    try:
        libc = ctypes.CDLL(None)
        libc.mallinfo2.restype = _MallInfo2
    except (OSError, AttributeError):
        return 0
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def _rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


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


def growth(call, inputs, calls=CALLS):
    """Runs call() `calls` times; returns how much each measure grew."""
    watched = _tracked(inputs)
    _repeat(call, WARM_UP)
    _measure()  # first use of the measuring code allocates
    _repeat(call, WARM_UP)
    refs_before = [sys.getrefcount(obj) for obj in watched]
    before = _measure()
    _repeat(call, calls)
    after = _measure()
    refs_after = [sys.getrefcount(obj) for obj in watched]
    changed = [f"{type(obj).__name__}: {b} -> {a}"
               for obj, b, a in zip(watched, refs_before, refs_after) if a != b]
    result = {key: after[key] - before[key] for key in before}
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


# ---------------------------------------------------------------- inputs

BIG = [(float(i) + 0.5, 10_000 + i) for i in range(400)]


class Sequence:
    """A sequence that is neither list nor tuple: converted through iteration."""

    def __init__(self, items, length=None):
        self.items = items
        self.length = len(items) if length is None else length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


class RaisingLen(Sequence):
    def __len__(self):
        raise RuntimeError("len fails")


class RaisingGetItem(Sequence):
    def __getitem__(self, i):
        if i == 2:
            raise KeyError("no item 2")
        return self.items[i]


class FailingFloat:
    def __float__(self):
        raise ValueError("no float")


class TypeErrorWithCause:
    def __index__(self):
        raise TypeError("index refused") from ValueError("the cause")


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class RaisesUnprintable:
    # An exact TypeError (so the argument prefix applies) whose str() fails.
    def __index__(self):
        raise TypeError(Unprintable())


class SurrogateMessage:
    def __float__(self):
        raise TypeError("bad \udc80 text")


Pair = collections.namedtuple("Pair", "value id")

find_match = corvant.find_match

# (name, call arguments): each repeated in one process.
RESULT_PATHS = [
    ("match of size 3", (BIG, BIG[3][0] + BIG[100][0] + BIG[399][0], 3, False)),
    ("no match over all pairs", (BIG, -1.0, 2, False)),
    ("match with big ids and -0.0", ([(5.0, 2**64 - 1), (-0.0, 2**63), (1.5, 0)], 0.0, 2, False)),
    ("combos 0", (BIG, 1.0, 0, False)),
    ("empty nums", ([], 1.0, 3, False)),
    ("huge combos", ([(1.0, 1), (2.0, 2)], 10.0, 2**64 - 1, False)),
    ("tuple of pairs", (tuple(BIG[:50]), 51.0, 2, False)),
    ("custom sequence", (Sequence(BIG[:50]), 51.0, 2, False)),
    ("__len__ raises", (RaisingLen(BIG[:50]), 51.0, 2, False)),
    ("__len__ lies high", (Sequence(BIG[:5], length=10**5), 1e9, 2, False)),
    ("named tuples and converted numbers",
     ([Pair(Float(1.25), Index(7)), Pair(True, 2**40), (3, Index(2**64 - 1))], 4.25, 2, False)),
    ("nan and inf", ([(float("nan"), 1), (float("inf"), 2), (-float("inf"), 3)], float("nan"), 3, False)),
    ("target and combos converted", (BIG[:20], Float(1.5), Index(2), False)),
]

REFUSED = [
    ("nums str", ("abc", 1.0, 1, False)),
    ("nums dict", ({1: 2}, 1.0, 1, False)),
    ("nums generator", ((p for p in BIG[:3]), 1.0, 1, False)),
    ("item not a tuple", ([(1.0, 1), [2.0, 2]], 1.0, 1, False)),
    ("tuple of length 3", (BIG[:50] + [(1.0, 2, 3)], 1.0, 1, False)),
    ("value a str", (BIG[:50] + [("1.0", 2)], 1.0, 1, False)),
    ("value __float__ raises", (BIG[:50] + [(FailingFloat(), 2)], 1.0, 1, False)),
    ("value surrogate message", ([(SurrogateMessage(), 2)], 1.0, 1, False)),
    ("value int too large", ([(10**400, 2)], 1.0, 1, False)),
    ("id negative", (BIG[:50] + [(1.0, -1)], 1.0, 1, False)),
    ("id 2**64", ([(1.0, 2**64)], 1.0, 1, False)),
    ("id a float", ([(1.0, 2.0)], 1.0, 1, False)),
    ("iteration raises", (RaisingGetItem(BIG[:10]), 1.0, 1, False)),
    ("target str", (BIG[:50], "1.0", 1, False)),
    ("target too large", (BIG[:50], 10**400, 1, False)),
    ("combos float", (BIG[:50], 1.0, 2.0, False)),
    ("combos negative", (BIG[:50], 1.0, -1, False)),
    ("combos TypeError with cause", (BIG[:50], 1.0, TypeErrorWithCause(), False)),
    ("debug None", (BIG[:50], 1.0, 1, None)),
    ("debug int", (BIG[:50], 1.0, 1, 1)),
]


@pytest.mark.parametrize("args", [a for _, a in RESULT_PATHS], ids=[n for n, _ in RESULT_PATHS])
def test_result_paths_leak_nothing(args):
    expected = find_match(*args)
    assert find_match(*args) == expected
    check_growth(growth(lambda: find_match(*args), args))


@pytest.mark.parametrize("args", [a for _, a in REFUSED], ids=[n for n, _ in REFUSED])
def test_refused_arguments_leak_nothing(args):
    with pytest.raises((TypeError, ValueError, OverflowError, KeyError)):
        find_match(*args)
    check_growth(growth(lambda: find_match(*args), args))


def test_unprintable_inner_error_leaks_nothing(monkeypatch):
    # The inner TypeError's str() fails: it is reported as unraisable.
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(type(u.exc_value)))
    args = (BIG[:10], 1.0, RaisesUnprintable(), False)
    with pytest.raises(TypeError, match="argument 'combos': <unprintable TypeError object>"):
        find_match(*args)
    assert reported == [RuntimeError]
    result = growth(lambda: find_match(*args), args)
    reported.clear()  # the list itself grows by design
    check_growth(result)


_KEYWORD_VALUES = (BIG[:20], 1.0, 2, False)

BINDING_ERRORS = [
    ("no arguments", lambda: find_match()),
    ("one missing", lambda: find_match(*_KEYWORD_VALUES[:3])),
    ("five positional", lambda: find_match(*_KEYWORD_VALUES, 5)),
    ("unexpected keyword", lambda: find_match(*_KEYWORD_VALUES[:2], x=1)),
    ("multiple values", lambda: find_match(*_KEYWORD_VALUES, nums=BIG)),
    ("surrogate keyword", lambda: find_match(*_KEYWORD_VALUES, **{"\udc80": 1})),
    ("keyword order", lambda: find_match(debug=False, combos=2, target=1.0, nums=BIG[:20])),
]


@pytest.mark.parametrize("call", [c for _, c in BINDING_ERRORS], ids=[n for n, _ in BINDING_ERRORS])
def test_binding_paths_leak_nothing(call):
    check_growth(growth(call, _KEYWORD_VALUES + (BIG,)))


def test_keyword_name_not_a_str_leaks_nothing():
    # Only a native caller can pass a non-str keyword name.
    vectorcall = ctypes.pythonapi.PyObject_Vectorcall
    vectorcall.restype = ctypes.py_object
    vectorcall.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
    name = 10**30
    kwnames = (name,)
    values = (ctypes.py_object * 1)(BIG[:5])

    def call():
        vectorcall(find_match, values, 0, kwnames)

    with pytest.raises(TypeError, match="'int' object cannot be converted to 'PyString'"):
        call()
    check_growth(growth(call, [name, kwnames]))


# ------------------------------------------------ paths that need their own fds

_CHILD = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, {tests!r})
    import corvant
    import test_leaks as t

    case = sys.argv[1]
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved_out, saved_err = os.dup(1), os.dup(2)
    nums = t.BIG[:30]
    outcome = {{}}

    def quiet_stderr():
        sys.stderr.flush()
        os.dup2(devnull, 2)

    if case == "trace":
        os.dup2(devnull, 1)
        call = lambda: corvant.find_match(nums, -1.0, 3, True)
        inputs = [nums]
    elif case == "trace with match":
        os.dup2(devnull, 1)
        call = lambda: corvant.find_match(nums, nums[0][0] + nums[29][0], 5, True)
        inputs = [nums]
    elif case == "closed stdout":
        os.close(1)
        call = lambda: corvant.find_match(nums, -1.0, 3, True)
        inputs = [nums]
    elif case == "broken pipe":
        read_end, write_end = os.pipe()
        os.close(read_end)
        os.dup2(write_end, 1)
        quiet_stderr()
        call = lambda: corvant.find_match(nums, -1.0, 3, True)
        inputs = [nums]
    elif case == "taken back":
        # The type is reachable only through a raised instance: provoke one.
        read_end, write_end = os.pipe()
        os.close(read_end)
        os.dup2(write_end, 1)
        quiet_stderr()
        try:
            corvant.find_match([], 0.0, 1, True)
        except BaseException as e:
            internal_error = type(e)
        os.dup2(devnull, 1)

        class Hostile:
            def __float__(self):
                raise internal_error("taken back")

        bad = [(1.0, 1), (Hostile(), 2)]
        call = lambda: corvant.find_match(bad, 1.0, 1, False)
        inputs = [bad]
    elif case == "capacity overflow":
        quiet_stderr()
        seq = t.Sequence(nums, length=2**60)
        call = lambda: corvant.find_match(seq, 1.0, 1, False)
        inputs = [seq, nums]
    else:
        raise SystemExit("unknown case " + case)

    try:
        call()
    except BaseException as e:
        outcome["error"] = [type(e).__name__, str(e)]
    else:
        outcome["error"] = None
    outcome["growth"] = t.growth(call, inputs)
    sys.stdout.flush() if case != "closed stdout" else None
    sys.stderr.flush()
    os.dup2(saved_out, 1)
    os.dup2(saved_err, 2)
    os.write(1, json.dumps(outcome).encode())
""")

FD_PATHS = [
    ("trace", None),
    ("trace with match", None),
    ("closed stdout", None),
    ("broken pipe", ["InternalError", "failed printing to stdout: Broken pipe (os error 32)"]),
    ("taken back", ["InternalError", "taken back"]),
    ("capacity overflow", ["InternalError", "capacity overflow"]),
]


@pytest.mark.parametrize("case,error", FD_PATHS, ids=[c for c, _ in FD_PATHS])
def test_paths_with_their_own_fds_leak_nothing(case, error):
    tests = os.path.dirname(os.path.abspath(__file__))
    code = _CHILD.format(tests=tests)
    done = subprocess.run([sys.executable, "-c", code, case], capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    outcome = json.loads(done.stdout)
    assert outcome["error"] == error
    check_growth(outcome["growth"])
