"""InternalError: its type, how an internal failure reaches the caller, and an
InternalError that Python code lets back into a call."""

import importlib
import textwrap

import corvant
import pytest
from corvant import find_match

from helpers import Huge, RaisesAtSecondItem, Unprintable, broken_pipe_error

# Child code that leaves `first` holding an InternalError caught from a call.
CAUGHT_INTERNAL_ERROR = textwrap.dedent(
    """
    import os, sys
    from corvant import find_match
    from helpers import Huge

    try:
        find_match(Huge(), 1.0, 1, False)
    except BaseException as e:
        first = e
    """
)


def internal_error():
    with pytest.raises(BaseException) as info:
        find_match(Huge(), 1.0, 1, False)
    return info.value


def test_type_derives_directly_from_base_exception(capfd):
    error = internal_error()
    kind = type(error)
    assert kind.__name__ == "InternalError"
    assert kind.__bases__ == (BaseException,)
    assert not isinstance(error, Exception)
    assert error.args == ("capacity overflow",) and str(error) == "capacity overflow"
    assert error.__cause__ is None and error.__context__ is None
    assert "BaseException" in kind.__doc__ and "unexpectedly" in kind.__doc__
    # One type object, reachable only through a raised instance.
    assert type(internal_error()) is kind
    assert kind not in vars(corvant).values()
    # Its dotted name has a module part that names no importable module.
    with pytest.raises(ImportError):
        importlib.import_module(kind.__module__)
    # The failure wrote its diagnostic to standard error.
    assert capfd.readouterr().err.count("capacity overflow") == 2


def test_not_caught_by_except_exception(capfd):
    caught_by = None
    try:
        try:
            find_match(Huge(), 1.0, 1, False)
        except Exception:
            caught_by = "Exception"
    except BaseException:
        caught_by = "BaseException"
    assert caught_by == "BaseException"
    # The module stays usable.
    assert find_match([(1.0, 1)], 1.0, 1, False) == ([1], [1.0])


def test_internal_error_taken_back_from_python(child):
    done = child(
        CAUGHT_INTERNAL_ERROR
        + textwrap.dedent(
            """
        class Value:
            def __float__(self):
                raise first

        sys.stderr.write("=== before\\n")
        sys.stderr.flush()
        try:
            find_match([(Value(), 1)], 1.0, 1, False)
        except BaseException as e:
            second = e
        sys.stderr.flush()
        sys.stderr.write("=== after\\n")
        assert type(second) is type(first), (type(second), type(first))
        assert second is not first
        assert second.args == ("capacity overflow",)
        assert not hasattr(sys, "last_type")
        assert find_match([(1.0, 1)], 1.0, 1, False) == ([1], [1.0])
        sys.stderr.write("ok\\n")
        """
        )
    )
    err = done.stderr.decode()
    during = err.split("=== before\n")[1].split("=== after\n")[0]
    out = during.splitlines()
    # Two lines of our own, then the interpreter's traceback of the taken error.
    assert "InternalError" in out[0]
    assert out[1] == "Python stack trace below:"
    assert out[2] == "Traceback (most recent call last):"
    assert "in __float__" in during
    assert out[-1].endswith("InternalError: capacity overflow")
    # No diagnostic of its own for the resumed failure: the message shows
    # only in the traceback's last line.
    assert during.count("capacity overflow") == 1
    assert err.endswith("ok\n")


def test_same_type_from_every_kind_of_failure(child):
    done = child(
        """
        import os, sys
        from corvant import find_match
        from helpers import Huge

        def caught(*args):
            try:
                find_match(*args)
            except BaseException as e:
                return e

        capacity = caught(Huge(), 1.0, 1, False)
        saved = os.dup(1)
        r, w = os.pipe()
        os.close(r)
        os.dup2(w, 1)
        pipe = caught([], 0.0, 1, True)
        os.dup2(saved, 1)

        class Value:
            def __float__(self):
                raise pipe

        resumed = caught([(Value(), 1)], 0.0, 1, False)
        kinds = {type(capacity), type(pipe), type(resumed)}
        sys.stderr.write("RESULT %d %r %r" % (len(kinds), pipe.args, resumed.args))
        """
    )
    result = done.stderr.decode().split("RESULT ")[1]
    message = repr(("failed printing to stdout: " + broken_pipe_error(),))
    assert result == f"1 {message} {message}"


class Raises:
    """Every conversion hook raises the exception it was given."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error

    def __len__(self):
        raise self.error

    def __getitem__(self, i):
        raise self.error


class RaisesFromIter(Raises):
    def __iter__(self):
        raise self.error


@pytest.mark.parametrize(
    "place",
    ["value", "id", "target", "combos", "__len__", "__getitem__", "__iter__"],
)
def test_every_place_that_takes_an_error_resumes_internal_error(place, capfd):
    first = internal_error()
    hook = Raises(first)
    args = {
        "value": ([(hook, 1)], 1.0, 1, False),
        "id": ([(1.0, hook)], 1.0, 1, False),
        "target": ([], hook, 1, False),
        "combos": ([], 1.0, hook, False),
        "__len__": (Raises(first), 1.0, 1, False),
        "__getitem__": (RaisesAtSecondItem(first), 1.0, 1, False),
        "__iter__": (RaisesFromIter(first), 1.0, 1, False),
    }[place]
    capfd.readouterr()
    with pytest.raises(BaseException) as info:
        find_match(*args)
    assert type(info.value) is type(first) and info.value is not first
    assert info.value.args == first.args
    err = capfd.readouterr().err
    assert "Python stack trace below:\nTraceback (most recent call last):\n" in err
    assert err.rstrip().endswith("InternalError: capacity overflow")


def test_a_subclass_of_internal_error_is_an_ordinary_error(capfd):
    kind = type(internal_error())
    Sub = type("Sub", (kind,), {})
    error = Sub("mine")
    with pytest.raises(Sub) as info:
        find_match([], Raises(error), 1, False)
    assert info.value is error
    assert "Python stack trace below" not in capfd.readouterr().err


@pytest.mark.parametrize(
    "args, message",
    [
        (("bad \ud800 text",), "bad \ufffd\ufffd\ufffd text"),
        (("a", "b"), "('a', 'b')"),
        ((Unprintable(),), None),  # a fixed text of the module's own
    ],
)
def test_message_of_a_taken_back_internal_error(args, message, capfd):
    taken = internal_error()
    taken.args = args
    with pytest.raises(BaseException) as info:
        find_match([], Raises(taken), 1, False)
    assert type(info.value) is type(taken)
    (text,) = info.value.args
    if message is None:
        assert isinstance(text, str) and text and "no text" not in text
    else:
        assert text == message
    capfd.readouterr()


def test_taking_back_with_a_broken_or_closed_stderr(child):
    done = child(
        CAUGHT_INTERNAL_ERROR
        + textwrap.dedent(
            """
        class Value:
            def __float__(self): raise first

        def caught():
            try:
                find_match([(Value(), 1)], 1.0, 1, False)
            except BaseException as e:
                return type(e) is type(first), e.args

        r, w = os.pipe()
        os.close(r)
        os.dup2(w, 2)  # a reader that is gone: the two lines cannot be written
        print(caught())
        os.close(2)  # no standard error at all: the lines are dropped
        print(caught())
        print(find_match([(1.0, 1)], 1.0, 1, False))
        # sys.stderr may still hold text it could not write to the broken
        # pipe; without -u, flushing it at exit would fail the child.
        sys.stdout.flush()
        os._exit(0)
        """
        )
    )
    assert done.stdout.decode().splitlines() == [
        repr((True, ("failed printing to stderr: " + broken_pipe_error(),))),
        "(True, ('capacity overflow',))",
        "([1], [1.0])",
    ]
