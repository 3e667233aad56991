"""Which Python values each argument accepts, and the exception and message
for every value it refuses (the argument prefix rule included)."""

import collections
import ctypes
import math
import sys
import sysconfig

import pytest
from corvant import find_match

from helpers import Float, Huge, Index, RaisesAtSecondItem, Seq, Unprintable

U64_MAX = 2**64 - 1
PAIR = (1.5, 1)

# --- acceptance, observed through the search ---------------------------------


class OnlyIndex:
    def __index__(self):
        return 4


Point = collections.namedtuple("Point", "value id")


@pytest.mark.parametrize(
    "nums, target, combos, expected",
    [
        ([], 0.0, 1, (None, None)),
        ((), 0.0, 1, (None, None)),
        (b"", 0.0, 1, (None, None)),
        (((1.0, 4),), 1.0, 1, ([4], [1.0])),
        ([Point(2.0, 5)], 2.0, 1, ([5], [2.0])),
        ([(3, 7)], 3.0, 1, ([7], [3.0])),
        ([(OnlyIndex(), 7)], 4.0, 1, ([7], [4.0])),
        ([(Float(-1.0), 7)], -1.0, 1, ([7], [-1.0])),
        ([(1.5, True), (1.5, False)], 3.0, 2, ([1, 0], [1.5, 1.5])),
        ([(1.5, U64_MAX)], 1.5, 1, ([U64_MAX], [1.5])),
        ([(1.5, Index(9))], 1.5, 1, ([9], [1.5])),
        (Seq([(1.0, 1), (2.0, 2)]), 3.0, 2, ([1, 2], [1.0, 2.0])),
        # The reported size reserves room only; the iteration decides.
        (Seq([(1.0, 1), (2.0, 2)], length=0), 3.0, 2, ([1, 2], [1.0, 2.0])),
        (Seq([(1.0, 1)], length=1000), 1.0, 2, ([1], [1.0])),
        (Seq([(1.0, 1)], length=ValueError("len")), 1.0, 1, ([1], [1.0])),
        (Seq([(1.0, 1)], length=TypeError("len")), 1.0, 1, ([1], [1.0])),
        # target
        ([(5.0, 1)], 5, 1, ([1], [5.0])),
        ([(1.0, 1)], True, 1, ([1], [1.0])),
        ([(-1.0, 1)], -1.0, 1, ([1], [-1.0])),
        ([(-1.0, 1)], Float(-1.0), 1, ([1], [-1.0])),
        ([(1.0, 1)], math.nan, 1, (None, None)),
        # combos
        ([(1.0, 1)], 1.0, 0, (None, None)),
        ([(1.0, 1), (2.0, 2)], 3.0, True, (None, None)),
        ([(1.0, 1), (1.0, 2), (1.0, 3)], 3.0, Index(3), ([1, 2, 3], [1.0, 1.0, 1.0])),
        ([(1.0, 1), (1.0, 2), (1.0, 3)], 3.0, Index(2), (None, None)),
    ],
)
def test_accepted_inputs(nums, target, combos, expected):
    assert find_match(nums, target, combos, False) == expected


def test_an_int_value_has_no_error_at_minus_one():
    # -1.0 is also PyFloat_AsDouble's failure value; no error is pending here.
    assert find_match([(-1, 2)], -1, 1, False) == ([2], [-1.0])


# --- refusals ----------------------------------------------------------------


class BadIterStart:
    def __getitem__(self, i):
        return (1.0, 1)

    def __iter__(self):
        raise TypeError("no iterator")


class MyTypeError(TypeError):
    pass


class IndexRaises:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class Outer:
    class Inner:
        pass


def cannot(type_name, target):
    return f"'{type_name}' object cannot be converted to '{target}'"


REFUSED = [
    # (name, args, exception type, message); a message that starts with
    # "argument '" carries the prefix.
    ("str", ("ab", 1.0, 1, True), TypeError, "argument 'nums': a 'str' can't be extracted into a list"),
    ("empty str", ("", 1.0, 1, True), TypeError, "argument 'nums': a 'str' can't be extracted into a list"),
    (
        "str subclass",
        (type("S", (str,), {})("x"), 1.0, 1, True),
        TypeError,
        "argument 'nums': a 'str' can't be extracted into a list",
    ),
    ("dict", ({}, 1.0, 1, True), TypeError, "argument 'nums': " + cannot("dict", "Sequence")),
    ("set", ({(1.0, 1)}, 1.0, 1, True), TypeError, "argument 'nums': " + cannot("set", "Sequence")),
    (
        "generator",
        ((p for p in [PAIR]), 1.0, 1, True),
        TypeError,
        "argument 'nums': " + cannot("generator", "Sequence"),
    ),
    ("int", (5, 1.0, 1, True), TypeError, "argument 'nums': " + cannot("int", "Sequence")),
    ("None", (None, 1.0, 1, True), TypeError, "argument 'nums': " + cannot("NoneType", "Sequence")),
    ("bytes", (b"ab", 1.0, 1, True), TypeError, "argument 'nums': " + cannot("int", "PyTuple")),
    ("list of lists", ([[1.5, 1]], 1.0, 1, True), TypeError, "argument 'nums': " + cannot("list", "PyTuple")),
    (
        "nested class name",
        ([Outer.Inner()], 1.0, 1, True),
        TypeError,
        "argument 'nums': " + cannot("Outer.Inner", "PyTuple"),
    ),
    (
        "late bad item",
        ([PAIR, PAIR, None], 1.0, 1, True),
        TypeError,
        "argument 'nums': " + cannot("NoneType", "PyTuple"),
    ),
    ("tuple of 3", ([(1.5, 1, 2)], 1.0, 1, True), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ("empty tuple", ([()], 1.0, 1, True), ValueError, "expected tuple of length 2, but got tuple of length 0"),
    (
        "named tuple of 3",
        ([collections.namedtuple("P3", "a b c")(1.0, 1, 2)], 1.0, 1, True),
        ValueError,
        "expected tuple of length 2, but got tuple of length 3",
    ),
    ("value str", ([("1.5", 7)], 1.0, 1, True), TypeError, "argument 'nums': must be real number, not str"),
    ("both elements bad", ([("1.5", "x")], 1.0, 1, True), TypeError, "argument 'nums': must be real number, not str"),
    ("value too big", ([(10**400, 7)], 1.0, 1, True), OverflowError, "int too large to convert to float"),
    (
        "value __float__ returns None",
        ([(Float(None), 7)], 1.0, 1, True),
        TypeError,
        "argument 'nums': Float.__float__ returned non-float (type NoneType)",
    ),
    ("id -1", ([(1.5, -1)], 1.0, 1, True), OverflowError, "can't convert negative int to unsigned"),
    ("id 2**64", ([(1.5, 2**64)], 1.0, 1, True), OverflowError, "int too big to convert"),
    (
        "id 2.0",
        ([(1.5, 2.0)], 1.0, 1, True),
        TypeError,
        "argument 'nums': 'float' object cannot be interpreted as an integer",
    ),
    (
        "id __index__ raises TypeError subclass",
        ([(1.5, IndexRaises(MyTypeError("sub")))], 1.0, 1, True),
        MyTypeError,
        "sub",
    ),
    (
        "iteration raises TypeError",
        (RaisesAtSecondItem(TypeError("it")), 1.0, 1, True),
        TypeError,
        "argument 'nums': it",
    ),
    ("iteration raises TypeError subclass", (RaisesAtSecondItem(MyTypeError("it")), 1.0, 1, True), MyTypeError, "it"),
    ("iteration raises ValueError", (RaisesAtSecondItem(ValueError("it")), 1.0, 1, True), ValueError, "it"),
    ("iter() raises", (BadIterStart(), 1.0, 1, True), TypeError, "argument 'nums': no iterator"),
    ("target str", ([], "5", 1, True), TypeError, "argument 'target': must be real number, not str"),
    ("target None", ([], None, 1, True), TypeError, "argument 'target': must be real number, not NoneType"),
    ("target 10**400", ([], 10**400, 1, True), OverflowError, "int too large to convert to float"),
    ("target __float__ raises TypeError", ([], Float(TypeError("tf")), 1, True), TypeError, "argument 'target': tf"),
    ("target __float__ raises ValueError", ([], Float(ValueError("vf")), 1, True), ValueError, "vf"),
    (
        "combos 3.0",
        ([], 1.0, 3.0, True),
        TypeError,
        "argument 'combos': 'float' object cannot be interpreted as an integer",
    ),
    (
        "combos '3'",
        ([], 1.0, "3", True),
        TypeError,
        "argument 'combos': 'str' object cannot be interpreted as an integer",
    ),
    ("combos -1", ([], 1.0, -1, True), OverflowError, "can't convert negative int to unsigned"),
    ("combos 2**64", ([], 1.0, 2**64, True), OverflowError, "int too big to convert"),
    ("combos __index__ raises ValueError", ([], 1.0, IndexRaises(ValueError("v")), True), ValueError, "v"),
    ("debug 1", ([], 1.0, 1, 1), TypeError, "argument 'debug': " + cannot("int", "PyBool")),
    ("debug 0", ([], 1.0, 1, 0), TypeError, "argument 'debug': " + cannot("int", "PyBool")),
    ("debug None", ([], 1.0, 1, None), TypeError, "argument 'debug': " + cannot("NoneType", "PyBool")),
    ("debug 'yes'", ([], 1.0, 1, "yes"), TypeError, "argument 'debug': " + cannot("str", "PyBool")),
    # Only the first refused argument, in the order nums, target, combos, debug.
    ("nums before debug", ("x", 1.0, 1, 1), TypeError, "argument 'nums': a 'str' can't be extracted into a list"),
    ("target before combos", ([], "x", -1, 1), TypeError, "argument 'target': must be real number, not str"),
    ("combos before debug", ([], 1.0, -1, 1), OverflowError, "can't convert negative int to unsigned"),
    ("item error before target", ([(1.0, -1)], "x", 1, 1), OverflowError, "can't convert negative int to unsigned"),
]


@pytest.mark.parametrize("args, error, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_inputs(args, error, message):
    with pytest.raises(BaseException) as info:
        find_match(*args)
    assert type(info.value) is error
    assert str(info.value) == message
    assert info.value.args == (message,)
    if message.startswith("argument '"):
        # A new TypeError: the inner one is neither its cause nor its context.
        assert info.value.__cause__ is None
        assert info.value.__context__ is None


def test_unchanged_error_is_the_raised_object():
    error = MyTypeError("mine")
    with pytest.raises(MyTypeError) as info:
        find_match([], 1.0, IndexRaises(error), False)
    assert info.value is error


def test_prefix_keeps_the_explicit_cause_only():
    class CausedIndex:
        def __index__(self):
            try:
                raise KeyError("inner context")
            except KeyError:
                pass
            raise TypeError("m") from ValueError("why")

    with pytest.raises(TypeError) as info:
        find_match([], 1.0, CausedIndex(), False)
    assert str(info.value) == "argument 'combos': m"
    assert type(info.value.__cause__) is ValueError and str(info.value.__cause__) == "why"
    assert info.value.__context__ is None


class Meta(type):
    mode = None

    def __getattribute__(cls, name):
        if name == "__qualname__":
            mode = type.__getattribute__(cls, "mode")
            if mode == "raise":
                raise RuntimeError("no name")
            if mode == "int":
                return 5
            if mode == "surrogate":
                return "bad\ud800"
            if mode == "str subclass":
                return type("Named", (str,), {})("Fancy.Name")
        return super().__getattribute__(name)


@pytest.mark.parametrize(
    "mode, shown",
    [
        ("raise", "<failed to extract type name>"),
        ("int", "<failed to extract type name>"),
        ("surrogate", "<failed to extract type name>"),
        ("str subclass", "Fancy.Name"),
    ],
)
def test_type_name_from_a_hostile_metaclass(mode, shown, unraisable):
    Odd = Meta("Odd", (), {"mode": mode})
    with pytest.raises(TypeError) as info:
        find_match([], 1.0, 1, Odd())
    assert str(info.value) == f"argument 'debug': '{shown}' object cannot be converted to 'PyBool'"
    assert info.value.__context__ is None
    assert not unraisable  # the lookup's error is discarded, not reported


def test_inner_message_that_cannot_be_printed(unraisable):
    inner = TypeError(Unprintable())
    with pytest.raises(TypeError) as info:
        find_match([], 1.0, IndexRaises(inner), False)
    assert str(info.value) == "argument 'combos': <unprintable TypeError object>"
    assert len(unraisable) == 1
    assert unraisable[0].exc_type is RuntimeError
    assert unraisable[0].object is inner


@pytest.mark.parametrize(
    "text, shown",
    [
        ("lone \ud800 surrogate", "lone \ufffd\ufffd\ufffd surrogate"),
        ("\udcff\ud83d\ude00", "\ufffd" * 9),
        ("plain \u00e9", "plain \u00e9"),
    ],
)
def test_inner_message_with_lone_surrogates(text, shown):
    with pytest.raises(TypeError) as info:
        find_match([], 1.0, IndexRaises(TypeError(text)), False)
    assert str(info.value) == "argument 'combos': " + shown
    # Same as encoding with surrogatepass and decoding leniently.
    assert shown == text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def test_len_too_large_for_storage_fails_before_reading_items(capfd):
    with pytest.raises(BaseException) as info:
        find_match(Huge(), 1.0, 1, False)
    assert type(info.value).__name__ == "InternalError"
    assert info.value.args == ("capacity overflow",)
    assert "capacity overflow" in capfd.readouterr().err


def test_item_kept_alive_while_converted():
    # The item's __float__ empties the list that holds it: the item must stay
    # valid until its id has been read, and iteration stops at the new end.
    nums = []

    class Clearing:
        def __float__(self):
            nums.clear()
            return 1.0

    nums.extend([(Clearing(), 12345678901234), (1.0, 2)])
    assert find_match(nums, 2.0, 2, False) == (None, None)
    nums.extend([(Clearing(), 12345678901234), (1.0, 2)])
    assert find_match(nums, 1.0, 2, False) == ([12345678901234], [1.0])


def test_items_added_during_conversion_are_converted():
    nums = []

    class Growing:
        def __float__(self):
            if len(nums) < 3:
                nums.append((Growing(), len(nums)))
            return 1.0

    nums.append((Growing(), 100))
    assert find_match(nums, 3.0, 3, False) == ([100, 1, 2], [1.0, 1.0, 1.0])


def test_arguments_are_not_changed():
    nums = [(2.0, 1), (1.0, 2)]
    copy = list(nums)
    find_match(nums, 3.0, 2, False)
    with pytest.raises(TypeError):
        find_match(nums, 3.0, 2, None)
    assert nums == copy


# --- interpreter calls that fail without setting an error --------------------
# Unreachable from pure Python: a type slot is pointed at PyErr_Occurred, which
# returns NULL when (as here) no error is pending.

PTR = ctypes.c_void_p
TP_AS_NUMBER, TP_ITER = 12, 27  # slot indices in PyTypeObject (CPython 3.11 to 3.14)
NB_INDEX = 33  # slot index in PyNumberMethods
# The indices count from a three-word object header, which a free-threaded
# build makes longer.
SLOT_LAYOUT = sys.implementation.name == "cpython" and not sysconfig.get_config_var("Py_GIL_DISABLED")


def slots_of(address):
    return ctypes.cast(address, ctypes.POINTER(PTR))


@pytest.fixture
def returns_null_without_error():
    patched = []

    def patch(table_address, index):
        table = slots_of(table_address)
        assert table[index] is not None  # the slot is where we think it is
        patched.append((table, index, table[index]))
        table[index] = ctypes.cast(ctypes.pythonapi.PyErr_Occurred, PTR).value

    yield patch
    for table, index, old in patched:
        table[index] = old


@pytest.mark.skipif(not SLOT_LAYOUT, reason="slot layout")
def test_iterator_null_without_error(returns_null_without_error):
    class Iterable:
        def __getitem__(self, i):
            raise IndexError

        def __iter__(self):
            return iter(())

    returns_null_without_error(id(Iterable), TP_ITER)
    with pytest.raises(SystemError) as info:
        find_match(Iterable(), 1.0, 1, False)
    assert str(info.value) == "attempted to fetch exception but none was set"


@pytest.mark.skipif(not SLOT_LAYOUT, reason="slot layout")
@pytest.mark.parametrize("where", ["combos", "id"])
def test_index_null_without_error(where, returns_null_without_error):
    class Indexable:
        def __index__(self):
            return 1

    returns_null_without_error(slots_of(id(Indexable))[TP_AS_NUMBER], NB_INDEX)
    args = ([], 1.0, Indexable(), False) if where == "combos" else ([(1.0, Indexable())], 1.0, 1, False)
    with pytest.raises(SystemError) as info:
        find_match(*args)
    assert str(info.value) == "attempted to fetch exception but none was set"
