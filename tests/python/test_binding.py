"""Binding positional and keyword arguments to (nums, target, combos, debug):
the messages, which error wins, and the function's signature."""

import ctypes
import inspect
import itertools

import corvant
import pytest
from corvant import find_match

NUMS = [(1.0, 10), (2.0, 20), (3.0, 30)]


def binding_error(*args, **kwargs):
    with pytest.raises(TypeError) as info:
        find_match(*args, **kwargs)
    assert type(info.value) is TypeError
    assert info.value.__cause__ is None and info.value.__context__ is None
    return str(info.value)


MISSING = "find_match() missing {} required positional argument{}: {}"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, MISSING.format(4, "s", "'nums', 'target', 'combos', and 'debug'")),
        (([(1.0, 1)],), {}, MISSING.format(3, "s", "'target', 'combos', and 'debug'")),
        (([],), {"target": 1.0}, MISSING.format(2, "s", "'combos' and 'debug'")),
        (([], 1.0, 2), {}, MISSING.format(1, "", "'debug'")),
        ((), {"debug": True}, MISSING.format(3, "s", "'nums', 'target', and 'combos'")),
        ((), {"target": 1.0, "debug": True}, MISSING.format(2, "s", "'nums' and 'combos'")),
        ((), {"nums": [], "combos": 1, "debug": True}, MISSING.format(1, "", "'target'")),
        (([], 1.0, 2, True, []), {}, "find_match() takes 4 positional arguments but 5 were given"),
        (([],) * 7, {}, "find_match() takes 4 positional arguments but 7 were given"),
        # Too many positional arguments wins over every keyword error.
        (([], 1.0, 2, True, []), {"nums": []}, "find_match() takes 4 positional arguments but 5 were given"),
        (([], 1.0, 2, True, []), {"x": 1}, "find_match() takes 4 positional arguments but 5 were given"),
        # A keyword error wins over missing arguments.
        (([], 1.0, 2, True), {"nums": []}, "find_match() got multiple values for argument 'nums'"),
        (([], 1.0, 2), {"nums": []}, "find_match() got multiple values for argument 'nums'"),
        (([], 1.0), {"combos": 2, "target": 1.0}, "find_match() got multiple values for argument 'target'"),
        (([], 1.0), {"x": 1}, "find_match() got an unexpected keyword argument 'x'"),
        ((), {"Nums": []}, "find_match() got an unexpected keyword argument 'Nums'"),
        ((), {"nums ": []}, "find_match() got an unexpected keyword argument 'nums '"),
        # The first offending keyword in call order is reported.
        (([],), {"y": 1, "nums": [], "x": 2}, "find_match() got an unexpected keyword argument 'y'"),
        (([],), {"nums": [], "y": 1}, "find_match() got multiple values for argument 'nums'"),
        (([], 1.0, 2, True), {"\ud800": 1}, "find_match() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
        (
            ([],),
            {"a\udcffb\ud83d\ude00": 1},
            "find_match() got an unexpected keyword argument 'a" + "\ufffd" * 3 + "b" + "\ufffd" * 6 + "'",
        ),
        (([],), {"\u00e9\u4e2d": 1}, "find_match() got an unexpected keyword argument '\u00e9\u4e2d'"),
    ],
)
def test_binding_messages(args, kwargs, message):
    assert binding_error(*args, **kwargs) == message


def test_keywords_in_any_order_bind_like_positions():
    values = {"nums": NUMS, "target": 4.0, "combos": 2, "debug": False}
    expected = find_match(NUMS, 4.0, 2, False)
    assert expected == ([10, 30], [1.0, 3.0])
    for order in itertools.permutations(values):
        assert find_match(**{name: values[name] for name in order}) == expected
    for split in range(5):
        names = list(values)
        positional = [values[n] for n in names[:split]]
        keywords = {n: values[n] for n in reversed(names[split:])}
        assert find_match(*positional, **keywords) == expected


@pytest.mark.parametrize("order", list(itertools.permutations(["nums", "target", "combos", "debug"])))
def test_conversion_order_ignores_keyword_order(order):
    bad = {"nums": {}, "target": "x", "combos": -1, "debug": 1}
    with pytest.raises(TypeError, match=r"^argument 'nums': 'dict' object cannot be converted to 'Sequence'$"):
        find_match(**{name: bad[name] for name in order})


class Shown(str):
    def __str__(self):
        return "shown"


class Unprintable(str):
    def __str__(self):
        raise RuntimeError("no text")


def test_unexpected_keyword_uses_str_of_the_name(unraisable):
    assert binding_error([], **{Shown("x"): 1}) == "find_match() got an unexpected keyword argument 'shown'"
    assert not unraisable
    message = binding_error([], **{Unprintable("x"): 1})
    assert message == "find_match() got an unexpected keyword argument '<unprintable Unprintable object>'"
    assert len(unraisable) == 1
    assert unraisable[0].exc_type is RuntimeError
    # A str subclass that spells a parameter still binds by its text.
    assert find_match(**{Unprintable("nums"): NUMS}, target=3.0, combos=1, debug=False) == ([30], [3.0])


class NamelessMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return super().__getattribute__(name)


class Nameless(str, metaclass=NamelessMeta):
    def __str__(self):
        raise RuntimeError("no text")


def test_unexpected_keyword_neither_printable_nor_named(unraisable):
    message = binding_error([], **{Nameless("x"): 1})
    assert message == "find_match() got an unexpected keyword argument '<unprintable object>'"
    assert len(unraisable) == 1


def vectorcall_with_kwnames(function, args, kwnames):
    """Calls through PyObject_Vectorcall with a kwnames tuple of our choosing
    (ordinary call syntax only ever passes str names)."""
    try:
        import _testcapi
    except ImportError:
        _testcapi = None
    if _testcapi is not None and hasattr(_testcapi, "pyobject_vectorcall"):
        return _testcapi.pyobject_vectorcall(function, tuple(args), tuple(kwnames))
    call = ctypes.pythonapi.PyObject_Vectorcall
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
    array = (ctypes.py_object * len(args))(*args)
    return call(function, array, len(args) - len(kwnames), tuple(kwnames))


@pytest.mark.parametrize(
    "kwnames, message",
    [
        ((5,), "'int' object cannot be converted to 'PyString'"),
        ((b"debug",), "'bytes' object cannot be converted to 'PyString'"),
        # Names are checked in order: the str 'x' fails before the int.
        (("x", 5), "find_match() got an unexpected keyword argument 'x'"),
        ((5, "x"), "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_keyword_name_that_is_not_a_str(kwnames, message):
    args = [[], 1.0, 2, True][: 4 - len(kwnames)] + [False] * len(kwnames)
    with pytest.raises(TypeError) as info:
        vectorcall_with_kwnames(find_match, args, kwnames)
    assert str(info.value) == message


def test_native_caller_keywords_bind():
    assert vectorcall_with_kwnames(find_match, [NUMS, 2, 4.0, False], ("combos", "target", "debug")) == (
        [10, 30],
        [1.0, 3.0],
    )
    with pytest.raises(TypeError, match=r"^find_match\(\) got multiple values for argument 'debug'$"):
        vectorcall_with_kwnames(find_match, [NUMS, 4.0, 2, False, True], ("debug", "debug"))


def test_signature_and_doc():
    assert find_match.__text_signature__ == "(nums, target, combos, debug)"
    assert find_match.__doc__ is None
    signature = inspect.signature(find_match)
    assert list(signature.parameters) == ["nums", "target", "combos", "debug"]
    assert all(
        p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD and p.default is inspect.Parameter.empty
        for p in signature.parameters.values()
    )
    assert find_match is corvant.find_match
