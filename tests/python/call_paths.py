"""The catalogue of call paths: every kind of way through a find_match call
(match, no match, trace lines, each refused argument, each binding error, each
internal failure), with the outcome it must have and what it needs around it.

One list for the leak test (test_leaks.py), the reference-count test
(test_refcounts.py) and the memcheck driver (scripts/valgrind_calls.py).
Inputs are made at run time, not taken from code constants, so that a
reference count that moves shows on objects of the call's own.
"""

import collections
import contextlib
import ctypes
import json
import os
import sys
from dataclasses import dataclass, field

import corvant

from helpers import Float, Huge, Index, Seq, Unprintable, broken_pipe_error, internal_error_type, run_child

find_match = corvant.find_match


def fresh_float(x):
    # Not a code constant: no other reference shares the object.
    return float(repr(x))


def fresh_int(n):
    return int(str(n))


class Watched:
    """An object of the test's own, in a refused position."""


class FailingFloat:
    def __float__(self):
        raise ValueError("no float")


class CausedIndex:
    def __index__(self):
        raise TypeError("index refused") from ValueError("the cause")


class UnprintableIndex:
    # An exact TypeError (so the argument prefix applies) whose str() fails.
    def __index__(self):
        raise TypeError(Unprintable())


class SurrogateMessage:
    def __float__(self):
        raise TypeError("bad \udc80 text")


class TakesBack:
    """Lets an InternalError from another call escape into this one."""

    def __float__(self):
        raise internal_error_type()("taken back")


Pair = collections.namedtuple("Pair", "value id")

BIG = [(float(i) + 0.5, 10_000 + i) for i in range(400)]
NUMS = [
    (fresh_float(1.0), fresh_int(10**12 + 1)),
    (fresh_float(2.0), fresh_int(10**12 + 2)),
    (fresh_float(3.0), fresh_int(2**64 - 1)),
]
TARGET = fresh_float(4.0)
COMBOS = fresh_int(10**6)

INTERNAL_ERROR = "InternalError"


@dataclass
class CallPath:
    name: str
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    # None, an exception type, or INTERNAL_ERROR.
    raises: object = None
    # With `raises`: the exact str() of the exception.
    message: str | None = None
    # What the call does to descriptor 1: None (nothing), "devnull" (writes
    # trace lines), "closed" or "broken pipe" (trace lines that fail).
    stdout: str | None = None
    # Writes a diagnostic to descriptor 2.
    stderr: bool = False
    # Reports an error through sys.unraisablehook.
    unraisable: bool = False
    # Keyword names passed by a native caller (any object, not only str).
    native_kwnames: tuple | None = None

    @property
    def own_process(self):
        """A failed trace line stays pending in the process-wide writer: such
        paths run where no other test writes trace lines afterwards."""
        return self.stdout in ("closed", "broken pipe")

    def inputs(self):
        """The objects the caller passes (watched for their reference counts)."""
        out = list(self.args) + list(self.kwargs.values())
        if self.native_kwnames is not None:
            out += [self.native_kwnames, *self.native_kwnames]
        return out

    def call(self):
        if self.native_kwnames is None:
            return find_match(*self.args, **self.kwargs)
        vectorcall = ctypes.pythonapi.PyObject_Vectorcall
        vectorcall.restype = ctypes.py_object
        vectorcall.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
        values = (ctypes.py_object * len(self.args))(*self.args)
        return vectorcall(find_match, values, 0, self.native_kwnames)

    def outcome(self):
        """None on a result, else (exception type name, message)."""
        try:
            self.call()
        except BaseException as error:  # InternalError derives from BaseException
            return type(error).__name__, str(error)
        return None

    def checked_call(self):
        """Calls once and checks the kind of outcome."""
        try:
            self.call()
        except BaseException as error:
            if self.raises is None or not self._expected(error):
                raise
        else:
            assert self.raises is None, f"{self.name}: no exception"

    def check_outcome(self):
        """Calls once and checks the outcome, message included."""
        got = self.outcome()
        if self.raises is None:
            assert got is None, (self.name, got)
            return
        assert got is not None, f"{self.name}: no exception"
        name = self.raises if self.raises == INTERNAL_ERROR else self.raises.__name__
        assert got[0] == name, (self.name, got)
        if self.message is not None:
            assert got[1] == self.message, (self.name, got)

    def _expected(self, error):
        if self.raises == INTERNAL_ERROR:
            return type(error).__name__ == INTERNAL_ERROR
        return type(error) is self.raises


def _paths():
    P = CallPath
    surrogate = "x\udc80"
    return [
        # ------------------------------------------------------------ results
        P("match of size 3", (BIG, BIG[3][0] + BIG[100][0] + BIG[399][0], 3, False)),
        P("no match over all pairs", (BIG, -1.0, 2, False)),
        P("match, big ids", (NUMS, TARGET, COMBOS, False)),
        P("match by keywords", kwargs={"debug": False, "combos": COMBOS, "nums": NUMS, "target": TARGET}),
        P("match with -0.0", ([(5.0, fresh_int(2**64 - 1)), (-0.0, fresh_int(2**63)), (1.5, 0)], 0.0, 2, False)),
        P("combos 0", (BIG, 1.0, 0, False)),
        P("empty nums", ([], 1.0, 3, False)),
        P("huge combos", ([(1.0, 1), (2.0, 2)], 10.0, fresh_int(2**64 - 1), False)),
        P("tuple of pairs", (tuple(BIG[:50]), 51.0, 2, False)),
        P("custom sequence", (Seq(BIG[:50]), 51.0, 2, False)),
        P("__len__ raises", (Seq(BIG[:50], length=RuntimeError("len fails")), 51.0, 2, False)),
        P("__len__ lies high", (Seq(BIG[:5], length=10**5), 1e9, 2, False)),
        P(
            "named tuples and converted numbers",
            ([Pair(Float(1.25), Index(7)), Pair(True, 2**40), (3, Index(fresh_int(2**64 - 1)))], 4.25, 2, False),
        ),
        P("nan and inf", ([(float("nan"), 1), (float("inf"), 2), (-float("inf"), 3)], float("nan"), 3, False)),
        P("target and combos converted", (BIG[:20], Float(1.5), Index(2), False)),
        P("trace lines", (NUMS, fresh_float(99.0), fresh_int(5), True), stdout="devnull"),
        P("trace lines and a match", (BIG[:30], BIG[0][0] + BIG[29][0], 5, True), stdout="devnull"),
        P("trace lines to a closed stdout", (BIG[:30], -1.0, 3, True), stdout="closed"),
        # ------------------------------------------------------ refused nums
        P("nums str", ("some text", TARGET, COMBOS, False), raises=TypeError),
        P("nums dict", ({fresh_int(10**14): NUMS}, TARGET, COMBOS, False), raises=TypeError),
        P("nums generator", ((p for p in BIG[:3]), 1.0, 1, False), raises=TypeError),
        P("item not a tuple", ([(1.0, 1), [fresh_float(2.0), fresh_int(10**13)]], 1.0, 1, False), raises=TypeError),
        P(
            "tuple of length 3",
            (BIG[:50] + [(fresh_float(1.0), fresh_int(10**13), Watched())], 1.0, 1, False),
            raises=ValueError,
        ),
        P("value a str", (BIG[:50] + [("1.0", 2)], 1.0, 1, False), raises=TypeError),
        P("value refused", ([(Watched(), fresh_int(10**13))], TARGET, COMBOS, False), raises=TypeError),
        P("value __float__ raises", (BIG[:50] + [(FailingFloat(), 2)], 1.0, 1, False), raises=ValueError),
        P("value surrogate message", ([(SurrogateMessage(), 2)], 1.0, 1, False), raises=TypeError),
        P("value int too large", ([(fresh_int(10**400), fresh_int(10**13))], 1.0, 1, False), raises=OverflowError),
        P("id negative", (BIG[:50] + [(fresh_float(1.0), fresh_int(-(10**13)))], 1.0, 1, False), raises=OverflowError),
        P("id 2**64", ([(1.0, fresh_int(2**64))], 1.0, 1, False), raises=OverflowError),
        P("id a float", ([(fresh_float(1.0), fresh_float(2.0))], TARGET, COMBOS, False), raises=TypeError),
        P(
            "iteration raises KeyError",
            (Seq(BIG[:10], fail_at=(2, KeyError("no item 2"))), 1.0, 1, False),
            raises=KeyError,
        ),
        P(
            "iteration raises TypeError",
            (Seq(NUMS[:1], length=2, fail_at=(1, TypeError("stop"))), TARGET, COMBOS, False),
            raises=TypeError,
        ),
        P(
            "iteration raises ValueError",
            (Seq(NUMS[:1], length=2, fail_at=(1, ValueError("stop"))), TARGET, COMBOS, False),
            raises=ValueError,
        ),
        # ------------------------------------------ refused target, combos, debug
        P("target str", (BIG[:50], "1.0", 1, False), raises=TypeError),
        P("target refused", (NUMS, Watched(), COMBOS, False), raises=TypeError),
        P("target too large", (NUMS, fresh_int(10**400), COMBOS, False), raises=OverflowError),
        P("combos float", (NUMS, TARGET, fresh_float(3.0), False), raises=TypeError),
        P("combos negative", (NUMS, TARGET, fresh_int(-(10**13)), False), raises=OverflowError),
        P("combos TypeError with cause", (NUMS, TARGET, CausedIndex(), False), raises=TypeError),
        P(
            "combos message unprintable",
            (BIG[:10], 1.0, UnprintableIndex(), False),
            raises=TypeError,
            message="argument 'combos': <unprintable TypeError object>",
            unraisable=True,
        ),
        P("debug None", (BIG[:50], 1.0, 1, None), raises=TypeError),
        P("debug int", (BIG[:50], 1.0, 1, 1), raises=TypeError),
        P("debug refused", (NUMS, TARGET, COMBOS, Watched()), raises=TypeError),
        # ----------------------------------------------------------- binding
        P("no arguments", raises=TypeError),
        P("one missing", (NUMS, TARGET, COMBOS), raises=TypeError),
        P("missing, with a keyword", (NUMS,), {"target": TARGET}, raises=TypeError),
        P("five positional", (NUMS, TARGET, COMBOS, False, Watched()), {"nums": NUMS}, raises=TypeError),
        P("unexpected keyword", (NUMS, TARGET, COMBOS), {"undefined": Watched()}, raises=TypeError),
        P("multiple values", (NUMS, TARGET, COMBOS, False), {"nums": NUMS}, raises=TypeError),
        P("lone surrogate keyword", (NUMS, TARGET, COMBOS, False), {surrogate: Watched()}, raises=TypeError),
        P(
            "keyword name not a str",
            (BIG[:5],),
            native_kwnames=(fresh_int(10**30),),
            raises=TypeError,
            message="'int' object cannot be converted to 'PyString'",
        ),
        # -------------------------------------------------- internal failures
        P(
            "capacity overflow",
            (Huge(), TARGET, COMBOS, False),
            raises=INTERNAL_ERROR,
            message="capacity overflow",
            stderr=True,
        ),
        P(
            "trace line to a broken pipe",
            (BIG[:30], -1.0, 3, True),
            raises=INTERNAL_ERROR,
            message="failed printing to stdout: " + broken_pipe_error(),
            stdout="broken pipe",
            stderr=True,
        ),
        P(
            "InternalError taken back",
            ([(1.0, 1), (TakesBack(), 2)], 1.0, 1, False),
            raises=INTERNAL_ERROR,
            message="taken back",
            stderr=True,
        ),
    ]


PATHS = _paths()
BY_NAME = {path.name: path for path in PATHS}
assert len(BY_NAME) == len(PATHS)


def _redirect(stack, fd, how):
    if fd == 1:
        sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(fd)

    def restore():
        os.dup2(saved, fd)
        os.close(saved)

    stack.callback(restore)
    if how == "closed":
        os.close(fd)
        return
    if how == "broken pipe":
        read_end, write_end = os.pipe()
        os.close(read_end)
    else:
        write_end = os.open(os.devnull, os.O_WRONLY)
    os.dup2(write_end, fd)
    os.close(write_end)


@contextlib.contextmanager
def environment(*paths):
    """What the paths need around them: descriptor 1 to /dev/null (or closed,
    or a pipe without reader), descriptor 2 to /dev/null, a silent
    sys.unraisablehook. Everything is put back on the way out."""
    outs = {path.stdout for path in paths} - {None}
    assert len(outs) <= 1, "paths with different needs on descriptor 1"
    with contextlib.ExitStack() as stack:
        if any(path.unraisable for path in paths):
            saved_hook = sys.unraisablehook
            sys.unraisablehook = lambda unraisable: None
            stack.callback(setattr, sys, "unraisablehook", saved_hook)
        if outs:
            _redirect(stack, 1, outs.pop())
        if any(path.stderr for path in paths):
            _redirect(stack, 2, "devnull")
        yield


_CHILD = """
    import importlib, json, os, sys
    import call_paths
    path = call_paths.BY_NAME[sys.argv[1]]
    module, function = sys.argv[2].split(":")
    measure = getattr(importlib.import_module(module), function)
    with call_paths.environment(path):
        result = measure(path)
    os.write(1, json.dumps(result).encode())
"""


def measure_in_child(path, measure, timeout=300):
    """Runs measure(path) ("module:function", importable from the tests'
    directory) in a fresh interpreter inside the path's environment; returns
    what it returned (which must be JSON)."""
    done = run_child(_CHILD, path.name, measure, timeout=timeout)
    return json.loads(done.stdout)


def run_measure(path, measure):
    """measure(path) inside the path's environment: in a fresh interpreter
    for a path that needs a process of its own (measure must then be a
    module-level function of a test module and return JSON), here otherwise."""
    if path.own_process:
        return measure_in_child(path, f"{measure.__module__}:{measure.__name__}")
    with environment(path):
        return measure(path)
