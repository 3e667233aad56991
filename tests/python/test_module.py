"""The module as an import sees it, each case in a fresh interpreter: its
attributes, and that it can be initialized only once per process."""

import shutil
import subprocess

import pytest

import corvant


def test_attributes_after_import(child):
    done = child(
        """
        import types, corvant
        f = corvant.find_match
        assert type(corvant.__all__) is list and corvant.__all__ == ["find_match"]
        assert corvant.__name__ == "corvant"
        assert isinstance(corvant.__doc__, str) and corvant.__doc__.strip()
        assert type(f) is types.BuiltinFunctionType
        assert f.__name__ == "find_match" and f.__qualname__ == "find_match"
        assert f.__module__ == "corvant" and f.__self__ is corvant
        own = set(vars(corvant)) - set(vars(types.ModuleType("x"))) - {"__file__"}
        assert own == {"__all__", "find_match"}, own
        namespace = {}
        exec("from corvant import *", namespace)
        assert set(namespace) - {"__builtins__"} == {"find_match"}
        assert namespace["find_match"] is f
        print("ok")
        """
    )
    assert done.stdout == b"ok\n"


def test_second_import_is_the_same_module(child):
    done = child(
        """
        import sys, corvant
        first = corvant
        import corvant
        import importlib
        assert corvant is first is importlib.import_module("corvant") is sys.modules["corvant"]
        print("ok")
        """
    )
    assert done.stdout == b"ok\n"


def test_reimport_after_removal_is_refused(child):
    done = child(
        """
        import sys, corvant
        f = corvant.find_match
        del sys.modules["corvant"]
        try:
            import corvant
        except ImportError as e:
            print(type(e).__name__, e)
        # The first module and its function still work.
        assert f([(1.0, 1)], 1.0, 1, False) == ([1], [1.0])
        """
    )
    out = done.stdout.decode()
    assert out.startswith("ImportError ") and "once" in out


@pytest.mark.parametrize("main_first", [True, False])
def test_only_the_first_import_in_a_process_succeeds(child, main_first):
    done = child(
        f"""
        import _xxsubinterpreters as interpreters
        if {main_first}:
            import corvant
        def import_in_sub():
            sub = interpreters.create()
            try:
                interpreters.run_string(sub, "import corvant")
                return "imported"
            except interpreters.RunFailedError as e:
                return str(e)
            finally:
                interpreters.destroy(sub)
        first = import_in_sub()
        second = import_in_sub()
        try:
            import corvant
            main = "imported"
        except ImportError as e:
            main = f"{{type(e)}}: {{e}}"
        print(first)
        print(second)
        print(main)
        """
    )
    first, second, main = done.stdout.decode().splitlines()
    # Exactly one initialization per process: the first import succeeds
    # wherever it happens, and every later one fails, in the main interpreter
    # as in a sub-interpreter.
    refused = "<class 'ImportError'>: "
    assert first.startswith(refused) if main_first else first == "imported"
    assert second.startswith(refused) and "once" in second
    assert main == "imported" if main_first else main.startswith(refused)


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_pyinit_is_exported():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", corvant.__file__], capture_output=True, text=True, check=True
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_corvant"]
