"""Objects that fight back: conversion methods that return the wrong thing or
raise any kind of exception, lengths that lie, subclasses of the built-in types
with overridden methods and odd qualified names, messages that cannot be made.

Each gives the answer the conversion rules imply, or a clear Python exception:
the object's own exception passes through as the very same object unless it is
exactly a TypeError (then it gets the argument prefix).
"""

import gc
import os
import sys
import warnings

import corvant
import pytest

from helpers import Seq
from model import find_match_model

find_match = corvant.find_match
UNDER_SANITIZER = bool(os.environ.get("CORVANT_UNDER_SANITIZER"))


class CustomBase(BaseException):
    """A BaseException subclass of the caller's own."""


class CustomTypeError(TypeError):
    pass


def _raisers():
    """Exception instances of every kind a hook might raise."""
    return [
        ValueError("v"),
        ArithmeticError("a"),
        ZeroDivisionError("z"),
        RecursionError("r"),
        MemoryError("m"),
        LookupError("l"),
        OSError(5, "io"),
        UnicodeDecodeError("utf-8", b"\xff", 0, 1, "u"),
        RuntimeWarning("w"),
        StopIteration("s"),
        KeyboardInterrupt("k"),
        SystemExit(3),
        GeneratorExit("g"),
        CustomBase("c"),
        CustomTypeError("t"),
        ExceptionGroup("eg", [ValueError("x")]),
        BaseExceptionGroup("beg", [KeyboardInterrupt("y")]),
    ]


RAISERS = _raisers()
RAISER_IDS = [type(e).__name__ for e in RAISERS]


class Hook:
    """Every conversion method raises `error` (a fresh traceback each time)."""

    def __init__(self, error):
        self.error = error

    def _raise(self, *args):
        raise self.error.with_traceback(None)

    __float__ = __index__ = _raise


PAIRS = [(1.0, 10), (2.0, 20), (3.0, 30)]


def places(error):
    """(name, arguments) for each conversion that runs the hostile code."""
    hook = Hook(error)
    return [
        ("value", ([(1.0, 1), (hook, 2)], 1.0, 1, False), "nums"),
        ("id", ([(1.0, 1), (2.0, hook)], 1.0, 1, False), "nums"),
        ("target", (PAIRS, hook, 1, False), "target"),
        ("combos", (PAIRS, 1.0, hook, False), "combos"),
        ("__getitem__", (Seq(PAIRS, fail_at=(1, error)), 1.0, 1, False), "nums"),
    ]


@pytest.mark.parametrize("error", RAISERS, ids=RAISER_IDS)
def test_any_exception_from_a_hook_passes_through_as_itself(error):
    for place, args, _ in places(error):
        if place == "__getitem__" and isinstance(error, StopIteration):
            # The sequence protocol ends iteration at StopIteration: the
            # sequence is just shorter.
            assert find_match(*args) == ([10], [1.0])
            continue
        with pytest.raises(BaseException) as caught:
            find_match(*args)
        assert caught.value is error, place


def test_exact_type_error_from_any_hook_gets_the_prefix():
    for place, args, name in places(TypeError("hostile")):
        with pytest.raises(TypeError) as caught:
            find_match(*args)
        assert type(caught.value) is TypeError
        assert str(caught.value) == f"argument '{name}': hostile", place
        assert caught.value.__cause__ is None and caught.value.__context__ is None


@pytest.mark.parametrize("error", RAISERS + [TypeError("t")], ids=RAISER_IDS + ["TypeError"])
def test_any_exception_from_len_is_discarded(error):
    # The reported length only sizes the reservation: its failure, even a
    # KeyboardInterrupt or SystemExit, is thrown away and iteration decides.
    assert find_match(Seq(PAIRS, length=error), 5.0, 2, False) == ([20, 30], [2.0, 3.0])


class Returns:
    """__float__ and __index__ return `result`."""

    def __init__(self, result):
        self.result = result

    def __float__(self):
        return self.result

    def __index__(self):
        return self.result


class FloatSub(float):
    pass


class IntSub(int):
    pass


@pytest.mark.parametrize("result", ["1.5", None, 2, [1.0], b"1", 1j], ids=repr)
def test_float_method_returning_a_non_float(result):
    with pytest.raises(TypeError, match=r"^argument 'target': Returns\.__float__ returned non-float"):
        find_match(PAIRS, Returns(result), 1, False)


@pytest.mark.parametrize("result", ["3", None, 2.0, [1], 1j], ids=repr)
def test_index_method_returning_a_non_int(result):
    with pytest.raises(TypeError, match=r"^argument 'combos': __index__ returned non-int"):
        find_match(PAIRS, 1.0, Returns(result), False)


def test_conversion_methods_returning_subclasses():
    # Accepted with the interpreter's DeprecationWarning; with warnings as
    # errors, the warning itself is the exception and passes through unchanged.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        assert find_match([(Returns(FloatSub(2.5)), Returns(True))], 2.5, Returns(IntSub(1)), False) == ([1], [2.5])
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match="returned non-float"):
            find_match(PAIRS, Returns(FloatSub(2.5)), 1, False)
        with pytest.raises(DeprecationWarning, match="returned non-int"):
            find_match(PAIRS, 1.0, Returns(True), False)


def test_returned_values_at_the_edges():
    nan = float("nan")
    assert find_match([(Returns(-1.0), Returns(2**64 - 1))], -1.0, 1, False) == ([2**64 - 1], [-1.0])
    assert find_match([(Returns(nan), 1), (Returns(float("inf")), 2)], nan, 2, False) == (None, None)
    with pytest.raises(OverflowError):
        find_match([(1.0, Returns(2**64))], 1.0, 1, False)
    with pytest.raises(OverflowError):
        find_match(PAIRS, 1.0, Returns(-1), False)


# ----------------------------------------------------------------- lying lengths


@pytest.mark.parametrize("length", [0, 1, 2, 10**6], ids=lambda n: f"len={n}")
@pytest.mark.parametrize("target,combos", [(1.0, 1), (4.5, 1), (5.0, 2), (8.5, 3), (50.0, 4)])
def test_lengths_that_lie(length, target, combos):
    # Items come from iteration alone, whatever the reported length.
    items = PAIRS + [(0.5, 40), (4.5, 50)]
    assert find_match(Seq(items, length=length), target, combos, False) == find_match_model(items, target, combos)


@pytest.mark.parametrize("bad_length", [-1, 2**63, "3", 1.5, None], ids=repr)
def test_lengths_the_interpreter_refuses_are_discarded(bad_length):
    class BadLen(Seq):
        def __len__(self):
            return bad_length

    assert find_match(BadLen(PAIRS), 3.0, 1, False) == ([30], [3.0])


@pytest.mark.skipif(UNDER_SANITIZER, reason="the sanitizer's allocator aborts on a request this large")
@pytest.mark.parametrize("length", [2**44, 2**59 - 1], ids=["2**44", "2**59-1"])
def test_length_too_large_to_reserve_is_memory_error_or_converted(length):
    # Below the capacity limit the reservation is attempted; when it cannot
    # be had the call reports MemoryError instead of converting.
    try:
        result = find_match(Seq(PAIRS, length=length), 3.0, 1, False)
    except MemoryError:
        return
    assert result == ([30], [3.0])


# --------------------------------------------------- subclasses of built-in types


class TupleSub(tuple):
    """Overrides that the conversion must not consult: it reads the storage."""

    def __len__(self):
        return 7

    def __getitem__(self, i):
        return 99.0

    def __iter__(self):
        return iter((99.0, 99))


class FloatOverride(float):
    def __float__(self):
        return 99.0


class IntOverride(int):
    def __index__(self):
        return 99

    def __float__(self):
        return 2.5


def test_subclass_overrides_that_are_not_consulted():
    # A tuple subclass is read from its storage; a float subclass is its
    # stored value; an int subclass is its own index.
    assert find_match([TupleSub((1.5, 3))], 1.5, 1, False) == ([3], [1.5])
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        find_match([TupleSub((1.5, 3, 4))], 1.5, 1, False)
    assert find_match([(FloatOverride(1.25), IntOverride(5))], 1.25, IntOverride(1), False) == ([5], [1.25])
    assert find_match(PAIRS, FloatOverride(3.0), 1, False) == ([30], [3.0])


def test_int_subclass_value_converts_through_its_float_method():
    # Not a float: PyFloat_AsDouble goes through the type's __float__.
    assert find_match([(IntOverride(1), 4)], 2.5, 1, False) == ([4], [2.5])


class ListSub(list):
    """A list subclass with lying methods is iterated through __iter__."""

    def __len__(self):
        return 0

    def __iter__(self):
        return iter([(7.0, 70)])


def test_list_subclass_is_iterated_through_its_own_iter():
    assert find_match(ListSub(PAIRS), 7.0, 1, False) == ([70], [7.0])


class StrEqualsAll(str):
    def __eq__(self, other):
        return True

    def __hash__(self):
        return 0


def test_keyword_names_compare_by_their_bytes():
    kwargs = {StrEqualsAll("nums"): PAIRS, "target": 3.0, "combos": 1, "debug": False}
    assert find_match(**kwargs) == ([30], [3.0])
    with pytest.raises(TypeError, match=r"^find_match\(\) got an unexpected keyword argument 'num'$"):
        find_match(PAIRS, 3.0, 1, False, **{StrEqualsAll("num"): 1})


ODD_NAMES = ["", "a.b.<locals>.c", "ünïcødé ✓", "new\nline", "nul\x00byte", "q'uote", "x" * 100_000]


def with_qualname(base, qualname):
    cls = type("Odd", (base,), {})
    cls.__qualname__ = qualname
    return cls


@pytest.mark.parametrize("qualname", ODD_NAMES, ids=["empty", "dotted", "unicode", "newline", "nul", "quote", "long"])
def test_odd_qualified_names_are_used_as_they_are(qualname):
    Odd = with_qualname(object, qualname)
    with pytest.raises(TypeError) as caught:
        find_match([Odd()], 1.0, 1, False)
    assert str(caught.value) == f"argument 'nums': '{qualname}' object cannot be converted to 'PyTuple'"
    with pytest.raises(TypeError) as caught:
        find_match(PAIRS, 1.0, 1, with_qualname(int, qualname)(1))
    assert str(caught.value) == f"argument 'debug': '{qualname}' object cannot be converted to 'PyBool'"


def test_qualified_name_with_lone_surrogates_cannot_be_extracted():
    Odd = with_qualname(object, "bad\udc80name")
    with pytest.raises(
        TypeError, match=r"^argument 'nums': '<failed to extract type name>' object cannot be converted to 'Sequence'$"
    ):
        find_match(Odd(), 1.0, 1, False)


# ------------------------------------------------------- messages that cannot be made


class StrFails:
    def __init__(self, error):
        self.error = error

    def __str__(self):
        raise self.error


class StrReturns:
    def __init__(self, result):
        self.result = result

    def __str__(self):
        return self.result


@pytest.mark.parametrize(
    "inner",
    [
        StrFails(ValueError("no")),
        StrFails(KeyboardInterrupt()),
        StrFails(SystemExit(1)),
        StrFails(CustomBase()),
        StrReturns(5),
        StrReturns(None),
    ],
    ids=["ValueError", "KeyboardInterrupt", "SystemExit", "custom BaseException", "returns int", "returns None"],
)
def test_type_error_whose_text_cannot_be_made(inner, monkeypatch):
    # Whatever the str() failure, even a KeyboardInterrupt, it is reported as
    # unraisable and the message says the inner error was unprintable.
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(type(u.exc_value)))
    with pytest.raises(TypeError) as caught:
        find_match(PAIRS, Hook(TypeError(inner)), 1, False)
    assert str(caught.value) == "argument 'target': <unprintable TypeError object>"
    assert len(seen) == 1


def test_other_errors_with_unprintable_text_pass_through_untouched(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u))
    error = ValueError(StrFails(RuntimeError("no")))
    with pytest.raises(ValueError) as caught:
        find_match(PAIRS, Hook(error), 1, False)
    assert caught.value is error and seen == []


# ------------------------------------------------------------- finalizers mid-call


class Finalized:
    """Runs a nested search and raises when it is released."""

    released = 0

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __del__(self):
        Finalized.released += 1
        find_match(PAIRS, 3.0, 1, True)
        raise RuntimeError("from __del__")


class FreshItems(Seq):
    """Every item is a new tuple holding a new Finalized: released by the call."""

    def __getitem__(self, i):
        if i >= len(self.items):
            raise IndexError(i)
        value, ident = self.items[i]
        return (Finalized(value), ident)


@pytest.mark.parametrize(
    "args,expected",
    [
        ((FreshItems(PAIRS), 5.0, 2, False), ([20, 30], [2.0, 3.0])),
        ((FreshItems(PAIRS), 50.0, 3, False), (None, None)),
        ((FreshItems(PAIRS + [(1.0, -1)]), 5.0, 2, False), OverflowError),
    ],
)
def test_finalizers_that_search_and_raise_while_the_call_releases_items(args, expected, monkeypatch, capfd):
    monkeypatch.setattr(sys, "unraisablehook", lambda u: None)
    Finalized.released = 0
    if isinstance(expected, type):
        with pytest.raises(expected):
            find_match(*args)
    else:
        assert find_match(*args) == expected
    gc.collect()
    assert Finalized.released == len(args[0].items)
