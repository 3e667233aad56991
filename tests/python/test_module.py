"""The module as an import sees it, each case in a fresh interpreter: its
attributes, and that it can be initialized only once per process."""

import shutil
import struct
import subprocess
import sys
import textwrap

import corvant
import pytest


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


# Child-side helpers for sub-interpreters. The private module is
# _xxsubinterpreters up to 3.12 and _interpreters from 3.13. A legacy
# sub-interpreter accepts any extension module, as every sub-interpreter did
# before 3.12; an isolated one (3.12+) refuses those that do not declare
# support for it.
SUBINTERPRETERS = textwrap.dedent(
    """
    import re, sys
    if sys.version_info >= (3, 13):
        import _interpreters as interpreters
    else:
        import _xxsubinterpreters as interpreters

    def import_in_sub(kind):
        \"\"\"'imported', or 'ImportError: {message}' for an `import corvant`
        in a new sub-interpreter of that kind ('legacy' or 'isolated').\"\"\"
        if sys.version_info >= (3, 13):
            sub = interpreters.create(kind)
        elif sys.version_info >= (3, 12):
            sub = interpreters.create(isolated=kind == "isolated")
        else:
            assert kind == "legacy"
            sub = interpreters.create()
        try:
            if sys.version_info >= (3, 13):
                failure = interpreters.run_string(sub, "import corvant")
                return "imported" if failure is None else f"{failure.type.__name__}: {failure.msg}"
            try:
                interpreters.run_string(sub, "import corvant")
                return "imported"
            except interpreters.RunFailedError as e:
                return re.sub(r"^<class '(\\w+)'>: ", r"\\1: ", str(e))
        finally:
            interpreters.destroy(sub)

    def import_in_main():
        try:
            import corvant
            return "imported"
        except ImportError as e:
            return f"{type(e).__name__}: {e}"
    """
)

REFUSED_ONCE = "ImportError: corvant may be initialized only once per interpreter process"


@pytest.mark.parametrize("main_first", [True, False])
def test_only_the_first_import_in_a_process_succeeds(child, main_first):
    done = child(
        SUBINTERPRETERS
        + textwrap.dedent(
            f"""
            if {main_first}:
                import corvant
            print(import_in_sub("legacy"))
            print(import_in_sub("legacy"))
            print(import_in_main())
            """
        )
    )
    first, second, main = done.stdout.decode().splitlines()
    # Exactly one initialization per process: the first import succeeds
    # wherever it happens, and every later one fails, in the main interpreter
    # as in a sub-interpreter.
    assert first == (REFUSED_ONCE if main_first else "imported")
    assert second == REFUSED_ONCE
    assert main == ("imported" if main_first else REFUSED_ONCE)


@pytest.mark.skipif(sys.version_info < (3, 12), reason="isolated sub-interpreters exist from CPython 3.12")
def test_a_refusing_sub_interpreter_does_not_use_up_the_initialization(child):
    done = child(
        SUBINTERPRETERS
        + textwrap.dedent(
            """
            print(import_in_sub("isolated"))
            print(import_in_main())
            print(import_in_sub("isolated"))
            print(import_in_sub("legacy"))
            """
        )
    )
    refused, main, refused_again, later = done.stdout.decode().splitlines()
    # The isolated interpreter refuses the import with its own message before
    # any module is made, so the main interpreter's import is the first to
    # complete and the one that counts.
    assert refused.startswith("ImportError: ") and refused != REFUSED_ONCE
    assert main == "imported"
    assert refused_again == refused
    assert later == REFUSED_ONCE


def _pe_exports(path):
    """The names a Windows DLL exports, read from its export directory, and
    the number of its exported functions (named or not)."""
    with open(path, "rb") as library:
        data = library.read()
    coff = struct.unpack_from("<I", data, 0x3C)[0] + 4
    sections, optional_size = struct.unpack_from("<H", data, coff + 2)[0], struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    pe32_plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
    export_rva = struct.unpack_from("<I", data, optional + (112 if pe32_plus else 96))[0]
    if export_rva == 0:
        return [], 0

    def at(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"no section holds {rva:#x}")

    directory = at(export_rva)
    functions, count, _, names_rva = struct.unpack_from("<IIII", data, directory + 20)
    names = []
    for i in range(count):
        start = at(struct.unpack_from("<I", data, at(names_rva) + 4 * i)[0])
        names.append(data[start : data.index(b"\0", start)].decode())
    return names, functions


def _exported_symbols(path):
    """The symbols a shared library exports, as its system's tools list them."""
    if sys.platform == "win32":
        names, functions = _pe_exports(path)
        assert functions == len(names), "functions exported by ordinal only"
        return names
    if shutil.which("nm") is None:
        pytest.skip("needs nm")
    if sys.platform == "darwin":  # external defined symbols, named with a leading underscore
        listing = subprocess.run(["nm", "-gU", path], capture_output=True, text=True, check=True).stdout
        return [line.split()[-1].removeprefix("_") for line in listing.splitlines() if line.strip()]
    listing = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    return [line.split()[-1] for line in listing.splitlines() if line.strip()]


def test_only_pyinit_is_exported():
    assert _exported_symbols(corvant.__file__) == ["PyInit_corvant"]
