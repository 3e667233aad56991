"""Amounts as exports write them, and the two ways a file can read them.

An amount may carry a currency sign or code before or after the number
(`$1,234.56`, `1 234,56 €`, `EUR 12.50`, `12.50 CHF`), and a credit note may
be written with a leading or trailing minus or in brackets (`-150.00`,
`150.00-`, `(150.00)`). The number has a decimal point or a decimal comma,
and may group thousands with the other mark, a space, a no-break space, a
narrow no-break space or an apostrophe (`1,234.56`, `1.234,56`, `1 234,56`,
`1'234.56`).

Some texts read two ways: `1.234` is 1.234 with a decimal point and 1234 with
a decimal comma. `readings` gives both readings of a text; the reader of a
file decides which mark the file uses from its amounts that read one way only
(or from an option), and refuses a file that cannot be told rather than guess.
"""

from __future__ import annotations

import re
import unicodedata

# Thousands separators that go with each decimal mark.
_SPACES = " \u00a0\u202f'\u2019"
_POINT_NUMBER = re.compile(rf"\d{{1,3}}(?P<sep>[,{_SPACES}])\d{{3}}(?:(?P=sep)\d{{3}})*(?:\.\d+)?|\d+(?:\.\d*)?|\.\d+")
_COMMA_NUMBER = re.compile(rf"\d{{1,3}}(?P<sep>[.{_SPACES}])\d{{3}}(?:(?P=sep)\d{{3}})*(?:,\d+)?|\d+(?:,\d*)?|,\d+")
_EXPONENT = re.compile(r"(?:\d+(?:\.\d*)?|\.\d+)[eE][+-]?\d+")
_NOT_FINITE = re.compile(r"[+-]?(?:nan|inf|infinity)", re.IGNORECASE)
_MINUS = "-\u2212"
_SEPARATORS = "," + _SPACES

# What the fast paths of the reader take: the plain forms most exports use.
PLAIN_POINT = re.compile(r"-?\d+(?:\.\d\d)?")
PLAIN_COMMA = re.compile(r"-?\d+,\d\d")


class NotFinite(ValueError):
    """nan, inf and their spellings: numbers, but not amounts."""


def _is_currency(token: str) -> bool:
    """A currency sign (`$`, `€`, `US$`) or a three-letter code (`EUR`, `chf`)."""
    if any(unicodedata.category(c) == "Sc" for c in token):
        return len(token) <= 4
    return len(token) == 3


def _strip_edges(text: str) -> tuple[bool, str] | None:
    """(negative, the bare number) once signs, brackets and one currency are
    taken off the edges; None when they do not make sense together."""
    core = text.strip()
    signs = 0
    negative = False
    if core[:1] == "(" and core[-1:] == ")":
        core, negative, signs = core[1:-1].strip(), True, 1
    currency = False
    while core:
        changed = False
        if core[0] in _MINUS or core[0] == "+":
            negative = negative or core[0] in _MINUS
            core, signs, changed = core[1:].lstrip(), signs + 1, True
        elif core[-1] in _MINUS:
            core, negative, signs, changed = core[:-1].rstrip(), True, signs + 1, True
        else:
            for edge in (0, -1):
                token = _edge_token(core, edge)
                if token and _is_currency(token):
                    if currency:
                        return None
                    currency, changed = True, True
                    core = (core[len(token) :] if edge == 0 else core[: -len(token)]).strip()
                    break
        if not changed:
            break
    if signs > 1 or not core:
        return None
    return negative, core


def _edge_token(core: str, edge: int) -> str:
    """The run of letters and currency signs at the start (edge 0) or end (-1)."""
    chars = core if edge == 0 else core[::-1]
    n = 0
    while n < len(chars) and (chars[n].isalpha() or unicodedata.category(chars[n]) == "Sc"):
        n += 1
    token = chars[:n]
    return token if edge == 0 else token[::-1]


def readings(text: str) -> tuple[float | None, float | None]:
    """The value of `text` read with a decimal point and with a decimal comma
    (None where it does not read that way). Raises NotFinite for nan and inf."""
    if _NOT_FINITE.fullmatch(text.strip()):
        raise NotFinite(text)
    edges = _strip_edges(text)
    if edges is None:
        return None, None
    negative, core = edges
    point: float | None = None
    comma: float | None = None
    if _POINT_NUMBER.fullmatch(core) or _EXPONENT.fullmatch(core):
        point = float(core.translate(_DROP_POINT_GROUPS))
    if _COMMA_NUMBER.fullmatch(core):
        comma = float(core.translate(_DROP_COMMA_GROUPS).replace(",", "."))
    for value in (point, comma):
        if value is not None and value - value != 0.0:
            raise NotFinite(text)  # 1e999
    if negative:
        point = None if point is None else -point
        comma = None if comma is None else -comma
    return point, comma


_DROP_POINT_GROUPS = str.maketrans("", "", _SEPARATORS)
_DROP_COMMA_GROUPS = str.maketrans("", "", "." + _SPACES)
