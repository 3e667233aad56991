"""Reading a ledger CSV (open items or payments) into a `Table`.

What real files bring, and what happens to it:

- the encoding: UTF-8 by default, with or without a byte-order mark (Excel's
  "CSV UTF-8"); a UTF-16 byte-order mark selects UTF-16 (Excel's "Unicode
  text"); anything else is named with `encoding` (e.g. "latin-1", "cp1252");
- the delimiter: comma, semicolon or tab, whichever makes the header hold all
  the required columns (tried in that order);
- header names: matched without regard to case and surrounding spaces; other
  columns are allowed and ignored;
- values: keys (reference, payment, customer) are trimmed; blank lines are
  skipped; a row with fewer or more fields than the header, an empty key and
  an amount that is not a finite decimal number are refused.

Every refusal is an `InputError` whose text names the file, and the line and
field where there is one; the caller prints it as one line.
"""

from __future__ import annotations

import codecs
import csv
import io
import re
from array import array
from dataclasses import dataclass
from pathlib import Path
from typing import NoReturn

DELIMITERS = {",": "comma", ";": "semicolon", "\t": "tab"}
# A plain decimal number: what float() accepts minus "nan", "inf", "1_000"
# and surrounding spaces.
NUMBER = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?")
DECIMAL_COMMA = re.compile(r"[+-]?\d+,\d+")
NEWLINE = b"\n"


class InputError(Exception):
    """Input the tool refuses; the text is the whole message, one line."""


@dataclass
class Table:
    """One ledger file, by column: row r is keys[r], customers[r], amounts[r]."""

    path: Path
    keys: list[str]
    customers: list[str]
    amounts: array[float]  # "d"

    def __len__(self) -> int:
        return len(self.keys)


def check_encoding(name: str) -> str:
    """The codec name, or ValueError naming an unknown encoding."""
    try:
        return codecs.lookup(name).name
    except LookupError:
        raise ValueError(f"unknown encoding {name!r}") from None


def decode(path: Path, data: bytes, encoding: str | None) -> str:
    if encoding is None:
        codec = "utf-16" if data.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)) else "utf-8-sig"
        shown = "UTF-16" if codec == "utf-16" else "UTF-8"
    else:
        codec = check_encoding(encoding)
        codec = "utf-8-sig" if codec == "utf-8" else codec
        shown = encoding
    try:
        text = data.decode(codec)
    except UnicodeDecodeError as error:
        bad = data[error.start : error.end].hex(" ").upper()
        # Line numbers count "\n" bytes, which is right for ASCII-based
        # encodings only; for the others the byte offset is what we know.
        if "16" in codec or "32" in codec:
            where = f"byte offset {error.start}"
        else:
            where = f"line {data.count(NEWLINE, 0, error.start) + 1}"
        hint = "; name the file's encoding with --encoding, e.g. --encoding latin-1" if encoding is None else ""
        raise InputError(f"{path}, {where}: not valid {shown} (bytes {bad}){hint}") from None
    if "\0" in text:
        # What UTF-16 without a byte-order mark looks like when read as UTF-8.
        line = text.count("\n", 0, text.index("\0")) + 1
        raise InputError(
            f"{path}, line {line}: contains NUL characters; is it UTF-16? "
            "name its encoding with --encoding, e.g. --encoding utf-16-le"
        )
    return text.removeprefix("\ufeff")


def pick_delimiter(path: Path, first_line: str, required: tuple[str, ...]) -> tuple[str, list[str]]:
    """The delimiter that gives a header holding every required column, and
    that header as written."""
    widest: list[str] = []
    for delimiter in DELIMITERS:
        header = next(csv.reader([first_line], delimiter=delimiter))
        names = {name.strip().lower() for name in header}
        if all(column in names for column in required):
            return delimiter, header
        if len(header) > len(widest):
            widest = header
    names = {name.strip().lower() for name in widest}
    missing = ", ".join(sorted(set(required) - names))
    raise InputError(
        f"{path}: missing column(s): {missing} (header {first_line.strip()!r}; "
        f"expected {','.join(required)}, separated by commas, semicolons or tabs)"
    )


def column_index(path: Path, header: list[str], column: str) -> int:
    positions = [n for n, name in enumerate(header) if name.strip().lower() == column]
    if len(positions) > 1:
        raise InputError(f"{path}: column {column!r} appears {len(positions)} times in the header")
    return positions[0]


def refuse_row(path: Path, line: int, header: list[str], fields: list[str], key_column: str, at: tuple[int, int, int]) -> NoReturn:
    """Raises the InputError for a row that the reading loop did not take."""
    width = len(header)
    if len(fields) < width:
        raise InputError(
            f"{path}, line {line}: {len(fields)} fields where the header has {width}: "
            f"field {header[len(fields)].strip()!r} is missing"
        )
    if len(fields) > width:
        raise InputError(
            f"{path}, line {line}: {len(fields)} fields where the header has {width}: "
            f"field {width + 1} ({fields[width].strip()!r}) has no column"
        )
    for name, position in zip((key_column, "customer"), at):
        if not fields[position].strip():
            raise InputError(f"{path}, line {line}: field {name!r} is empty")
    text = fields[at[2]].strip()
    if NUMBER.fullmatch(text) or text.lower().lstrip("+-") in ("nan", "inf", "infinity"):
        raise InputError(f"{path}, line {line}: amount {text!r} is not a finite number")
    hint = " (write the decimal separator as a point)" if DECIMAL_COMMA.fullmatch(text) else ""
    raise InputError(f"{path}, line {line}: amount {text!r} is not a number{hint}")


def read_table(path: Path, key_column: str, encoding: str | None = None) -> Table:
    """Reads `path`, whose columns include `key_column`, customer and amount."""
    required = (key_column, "customer", "amount")
    try:
        data = path.read_bytes()
    except OSError as error:
        raise InputError(f"{path}: {error.strerror or error}") from None
    text = decode(path, data, encoding)
    if not text.strip():
        raise InputError(f"{path}: the file is empty (expected a header line {','.join(required)})")
    first_line = text.lstrip("\r\n").splitlines()[0]
    delimiter, header = pick_delimiter(path, first_line, required)
    key_at, customer_at, amount_at = (column_index(path, header, column) for column in required)
    width = len(header)

    keys: list[str] = []
    customers: list[str] = []
    amounts = array("d")
    interned: dict[str, str] = {}  # one string object per customer
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, strict=True)
    number = NUMBER.fullmatch
    try:
        for fields in reader:
            if any(field.strip() for field in fields):
                break  # the header
        # The hot loop: one row in, three values out; anything unusual goes
        # to the slow path, which skips blank rows or raises.
        for fields in reader:
            if len(fields) == width:
                key = fields[key_at].strip()
                customer = fields[customer_at].strip()
                amount = fields[amount_at].strip()
                if key and customer and number(amount):
                    value = float(amount)
                    if value - value == 0.0:  # finite
                        keys.append(key)
                        customers.append(interned.setdefault(customer, customer))
                        amounts.append(value)
                        continue
            if not any(field.strip() for field in fields):
                continue  # a blank line, or a row of empty cells
            refuse_row(path, reader.line_num, header, fields, key_column, (key_at, customer_at, amount_at))
    except csv.Error as error:
        raise InputError(f"{path}, line {reader.line_num}: {error}") from None
    return Table(path, keys, customers, amounts)
