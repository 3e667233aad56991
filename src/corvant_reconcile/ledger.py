"""Reading a ledger CSV (open items or payments) into a `Table`.

What real exports bring, and what happens to it:

- the encoding, per file: UTF-8 by default, with or without a byte-order mark
  (Excel's "CSV UTF-8"); a UTF-16 byte-order mark selects UTF-16; any other is
  named by option. A file named as a one-byte encoding (cp1252, latin-1) that
  is in fact UTF-8 with accents is refused: read that way it would give other
  customer names, and a wrong result, without any error;
- the delimiter: comma, semicolon, tab or `|`, whichever makes a header line
  hold every required column (or the one named by option);
- title lines above the header: the header is the first of the first
  `HEADER_SEARCH` lines that holds every required column;
- header names: the canonical ones (`reference`, `customer`, `amount`, ...)
  or those named by option (`reference=Beleg`), without regard to case and
  surrounding spaces; other columns are ignored;
- amounts: see `amounts`; the decimal mark is one per file, told by the
  amounts that read one way only, or named by option;
- dates (open items, optional): `2025-01-31`, `31.01.2025`, and with slashes
  in the order the file shows (a day above 12) or the option names;
- summary rows (`Total`, `Summe`, `Grand total`, ...) in the key column, or in
  any column when the key is empty: skipped, each with a notice;
- keys are trimmed; blank lines are skipped; anything else that does not fit
  is refused.

Every refusal is an `InputError` whose text names the file, and the line and
field where there is one (the line where that field is written, also after a
quoted line break); the caller prints it as one line.
"""

from __future__ import annotations

import codecs
import csv
import datetime
import io
import re
from array import array
from dataclasses import dataclass, field
from pathlib import Path
from typing import NoReturn

from .amounts import PLAIN_COMMA, PLAIN_POINT, NotFinite, readings

DELIMITERS = {",": "comma", ";": "semicolon", "\t": "tab", "|": "bar"}
HEADER_SEARCH = 50
SUMMARY = re.compile(
    r"(?:grand\s*|sub-?\s*)?totals?|(?:zwischen|end|gesamt)?summe|gesamt(?:betrag)?|sum|somme|suma|totaal|totale"
    r"|saldo|balance(?!\w)",
    re.IGNORECASE,
)
SUMMARY_INITIALS = frozenset("tTsSgGzZeEbB")
NEWLINE = b"\n"
ISO_DATE = re.compile(r"(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ].*)?")
DOTTED_DATE = re.compile(r"(\d{1,2})\.(\d{1,2})\.(\d{4}|\d{2})")
SLASHED_DATE = re.compile(r"(\d{1,2})/(\d{1,2})/(\d{4}|\d{2})")


class InputError(Exception):
    """Input the tool refuses; the text is the whole message, one line."""


@dataclass(frozen=True)
class FileOptions:
    """How to read one file: what the options say (None: find out)."""

    encoding: str | None = None
    delimiter: str | None = None
    decimal: str | None = None  # "point" or "comma"
    date_order: str | None = None  # "dmy" or "mdy", for dates with slashes
    columns: tuple[tuple[str, str], ...] = ()  # (canonical name, header name)
    option: str = "items"  # the option prefix that names this file's settings


@dataclass
class Table:
    """One ledger file, by column: row r is keys[r], customers[r], amounts[r],
    written at line lines[r]."""

    path: Path
    keys: list[str]
    customers: list[str]
    amounts: array[float]  # "d"
    lines: array[int]  # "q"
    dates: array[int] | None = None  # "q", yyyymmdd, when the file has the column
    texts: list[str] | None = None  # the remittance texts, when the file has the column
    notices: list[str] = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.keys)


def check_encoding(name: str) -> str:
    """The codec name, or ValueError naming an unknown encoding."""
    try:
        return codecs.lookup(name).name
    except LookupError:
        raise ValueError(f"unknown encoding {name!r}") from None


def _one_line(text: str, limit: int = 60) -> str:
    text = text if len(text) <= limit else text[: limit - 1] + "\u2026"
    return repr(text)


def decode(path: Path, data: bytes, options: FileOptions) -> str:
    encoding = options.encoding
    flag = f"--{options.option}-encoding"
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
        hint = ""
        if encoding is None:
            euro = " (byte 80 is the euro sign there)" if b"\x80" in data else ""
            hint = f"; name the file's encoding with {flag}, e.g. {flag} cp1252{euro}"
        raise InputError(f"{path}, {where}: not valid {shown} (bytes {bad}){hint}") from None
    if codec not in ("utf-8-sig", "utf-16", "utf-32") and not data.isascii() and "16" not in codec:
        _refuse_utf8_read_as_other(path, data, text, shown, flag)
    if "\0" in text:
        # What UTF-16 without a byte-order mark looks like when read as UTF-8.
        line = text.count("\n", 0, text.index("\0")) + 1
        raise InputError(
            f"{path}, line {line}: contains NUL characters; is it UTF-16? "
            f"name its encoding with {flag}, e.g. {flag} utf-16-le"
        )
    return text.removeprefix("\ufeff")


def _refuse_utf8_read_as_other(path: Path, data: bytes, text: str, shown: str, flag: str) -> None:
    """A file named as cp1252 or latin-1 whose non-ASCII bytes are all valid
    UTF-8 is UTF-8: real one-byte text almost never forms such sequences."""
    try:
        as_utf8 = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        return
    lines = as_utf8.splitlines()
    wrong = text.removeprefix("\ufeff").splitlines()
    number = next(n for n, line in enumerate(lines) if not line.isascii())
    raise InputError(
        f"{path}, line {number + 1}: the file is UTF-8, not {shown} ({_one_line(lines[number])} would read "
        f"{_one_line(wrong[number])}); name it with {flag} utf-8"
    )


def _fold(name: str) -> str:
    return name.strip().lower()


def find_header(
    path: Path, text: str, names: dict[str, str], required: tuple[str, ...], options: FileOptions
) -> tuple[int, int, str, list[str]]:
    """(line number of the header, offset of the text after it, delimiter,
    header as written). `names` maps each canonical column to its header name."""
    wanted = [_fold(names[column]) for column in required]
    delimiters = [options.delimiter] if options.delimiter else list(DELIMITERS)
    best: tuple[int, list[str], str] = (-1, [], "")
    offset = 0
    seen = 0
    for number, line in enumerate(io.StringIO(text, newline=""), 1):
        offset += len(line)
        if not line.strip():
            continue
        seen += 1
        for delimiter in delimiters:
            header = next(csv.reader([line.rstrip("\r\n")], delimiter=delimiter))
            folded = {_fold(name) for name in header}
            found = sum(column in folded for column in wanted)
            if found == len(wanted):
                return number, offset, delimiter, header
            if found > best[0]:
                best = (found, header, line.strip())
        if seen == HEADER_SEARCH:
            break
    missing = ", ".join(names[c] for c in required if _fold(names[c]) not in {_fold(n) for n in best[1]})
    separated = (
        f"separated by {DELIMITERS.get(options.delimiter, repr(options.delimiter))}s"
        if options.delimiter
        else ("separated by commas, semicolons, tabs or bars")
    )
    mapping = f"; name other headers with --{options.option}-columns"
    raise InputError(
        f"{path}: no header line with the column(s) {', '.join(names[c] for c in required)} in its first "
        f"{HEADER_SEARCH} lines ({separated}; closest: {_one_line(best[2])}, missing {missing}{mapping})"
    )


def column_index(path: Path, header: list[str], name: str) -> int | None:
    positions = [n for n, written in enumerate(header) if _fold(written) == _fold(name)]
    if len(positions) > 1:
        raise InputError(f"{path}: column {name!r} appears {len(positions)} times in the header")
    return positions[0] if positions else None


def field_line(start: int, fields: list[str], position: int) -> int:
    """The line where field `position` of a row that starts at line `start` is
    written: later by the line breaks quoted in the fields before it."""
    before = "".join(fields[:position])
    return start + before.count("\n") + before.count("\r") - before.count("\r\n")


def summary_word(text: str) -> bool:
    """`text` is a word such as Total or Summe, alone or followed by a space
    or a colon (not Summit, nor a reference such as SUM-17)."""
    text = text.strip()
    m = SUMMARY.match(text)
    return m is not None and text[m.end() :][:1] in ("", " ", ":", "\t", "\u00a0")


def is_summary(fields: list[str], key_at: int) -> bool:
    """A summary row: the word in its key, or in any field when the key is empty."""
    key = fields[key_at]
    return summary_word(key) if key.strip() else any(summary_word(f) for f in fields)


def _found(at: dict[str, int | None], column: str) -> int:
    position = at[column]
    assert position is not None, "find_header found every required column"
    return position


class _Reader:
    """The state of reading one file: the columns, the decimal mark as far as
    it is known, and what was read."""

    def __init__(self, path: Path, header: list[str], names: dict[str, str], key_column: str, options: FileOptions):
        self.path, self.header, self.names, self.options = path, header, names, options
        self.key_column = key_column
        at = {column: column_index(path, header, names[column]) for column in names}
        self.key_at, self.customer_at, self.amount_at = (_found(at, c) for c in (key_column, "customer", "amount"))
        self.date_at = at.get("date")
        self.text_at = at.get("remittance")
        self.width = len(header)
        self.point_line: tuple[int, str] | None = None  # the first amount that has a decimal point, only
        self.comma_line: tuple[int, str] | None = None
        self.two_ways: list[tuple[int, int, str, float, float]] = []  # (row, line, text, point, comma)
        self.slashed: list[tuple[int, int, str]] = []  # dates with slashes: (row, line, text)
        self.day_first: tuple[int, str] | None = None  # a date with slashes whose first part is above 12
        self.month_first: tuple[int, str] | None = None

    def where(self, line: int, position: int) -> str:
        return f"{self.path}, line {line}, field {self.header[position].strip()!r}"

    def refuse(self, start: int, fields: list[str]) -> NoReturn:
        """Raises the InputError for a row that the reading loop did not take."""
        width = self.width
        if len(fields) < width:
            line = field_line(start, fields, len(fields))
            raise InputError(
                f"{self.path}, line {line}: {len(fields)} fields where the header has {width}: "
                f"field {self.header[len(fields)].strip()!r} is missing"
            )
        if len(fields) > width:
            raise InputError(
                f"{self.path}, line {field_line(start, fields, width)}: {len(fields)} fields where the header has "
                f"{width}: field {width + 1} ({_one_line(fields[width].strip())}) has no column"
            )
        for position in (self.key_at, self.customer_at):
            if not fields[position].strip():
                raise InputError(f"{self.where(field_line(start, fields, position), position)}: empty")
        raise AssertionError("a row refused for no reason")

    def amount(self, row: int, start: int, fields: list[str]) -> float:
        """The amount of a row the fast path did not take."""
        position = self.amount_at
        line = field_line(start, fields, position)
        text = fields[position].strip()
        try:
            point, comma = readings(text)
        except NotFinite:
            raise InputError(f"{self.where(line, position)}: {_one_line(text)} is not a finite number") from None
        decimal = self.options.decimal
        if point is None and comma is None:
            raise InputError(f"{self.where(line, position)}: {_one_line(text)} is not an amount")
        if decimal == "point" and point is None or decimal == "comma" and comma is None:
            raise InputError(
                f"{self.where(line, position)}: {_one_line(text)} is not an amount with a decimal {decimal} "
                f"(--{self.options.option}-decimal {decimal})"
            )
        if point is None:
            assert comma is not None
            self.comma_line = self.comma_line or (line, text)
            return comma
        if comma is None:
            self.point_line = self.point_line or (line, text)
            return point
        if point != comma:
            self.two_ways.append((row, line, text, point, comma))
        return comma if decimal == "comma" else point

    def date(self, row: int, start: int, fields: list[str]) -> int:
        position = self.date_at
        assert position is not None
        text = fields[position].strip()
        line = field_line(start, fields, position)
        for pattern, order in ((ISO_DATE, "ymd"), (DOTTED_DATE, "dmy"), (SLASHED_DATE, "?")):
            m = pattern.fullmatch(text)
            if m:
                a, b, c = (int(g) for g in m.groups()[:3])
                written = order
                break
        else:
            raise InputError(f"{self.where(line, position)}: {_one_line(text)} is not a date (e.g. 2025-01-31)")
        if written == "ymd":
            year, month, day = a, b, c
        else:
            year = c + 2000 if c < 100 else c
            if written == "?":
                self.slashed.append((row, line, text))
                if a > 12:
                    self.day_first = self.day_first or (line, text)
                if b > 12:
                    self.month_first = self.month_first or (line, text)
                if self.options.date_order == "mdy" or self.options.date_order is None and b > 12:
                    a, b = b, a
            day, month = a, b
        try:
            datetime.date(year, month, day)
        except ValueError:
            raise InputError(f"{self.where(line, position)}: {_one_line(text)} is not a date") from None
        return year * 10000 + month * 100 + day

    def settle_decimal(self, amounts: array[float]) -> None:
        """Applies the file's decimal mark to the amounts that read two ways,
        or refuses the file when it cannot be told."""
        option = f"--{self.options.option}-decimal"
        decimal = self.options.decimal
        amount_name = self.header[self.amount_at].strip()
        if decimal is None and self.point_line and self.comma_line:
            (p_line, p_text), (c_line, c_text) = self.point_line, self.comma_line
            raise InputError(
                f"{self.path}, line {c_line}, field {amount_name!r}: {_one_line(c_text)} has a decimal comma but "
                f"line {p_line} {_one_line(p_text)} a decimal point; name the file's mark with {option} point or comma"
            )
        if decimal is None:
            decimal = "point" if self.point_line else "comma" if self.comma_line else None
        if decimal is None and self.two_ways:
            _, line, text, point, comma = self.two_ways[0]
            raise InputError(
                f"{self.path}, line {line}, field {amount_name!r}: {_one_line(text)} reads two ways, {point!r} with "
                f"a decimal point or {comma!r} with a decimal comma; name the file's mark with {option} point "
                f"or {option} comma"
            )
        if decimal == "comma":
            for row, _, _, _, comma in self.two_ways:
                amounts[row] = comma

    def settle_dates(self, dates: array[int]) -> None:
        """Dates with slashes: day first or month first, one way per file."""
        if not self.slashed or self.options.date_order:
            return
        assert self.date_at is not None
        name = self.header[self.date_at].strip()
        option = f"--{self.options.option}-date-order"
        if self.day_first and self.month_first:
            raise InputError(
                f"{self.path}, line {self.month_first[0]}, field {name!r}: {self.month_first[1]!r} has the month "
                f"first but line {self.day_first[0]} {self.day_first[1]!r} the day; name the order with {option}"
            )
        if not self.day_first and not self.month_first:
            _, line, text = self.slashed[0]
            raise InputError(
                f"{self.path}, line {line}, field {name!r}: {text!r} reads two ways, day first or month first; "
                f"name the order with {option} dmy or {option} mdy"
            )
        # Rows read before the order was known were read day first, as the
        # month-first ones are swapped by the day above 12 alone: read again.
        if self.month_first:
            for row, _, text in self.slashed:
                m = SLASHED_DATE.fullmatch(text)
                assert m is not None
                month, day, year = (int(g) for g in m.groups())
                year = year + 2000 if year < 100 else year
                try:
                    datetime.date(year, month, day)
                except ValueError:
                    raise InputError(f"{self.path}, field {name!r}: {text!r} is not a date") from None
                dates[row] = year * 10000 + month * 100 + day


def read_table(path: Path, key_column: str, options: FileOptions | None = None) -> Table:
    """Reads `path`, whose columns include `key_column`, customer and amount
    (and, when the header has them, date or remittance)."""
    options = options or FileOptions(option="items" if key_column == "reference" else "payments")
    optional = ("date",) if key_column == "reference" else ("remittance",)
    required = (key_column, "customer", "amount")
    names = {column: column for column in (*required, *optional)}
    names.update(options.columns)
    try:
        data = path.read_bytes()
    except OSError as error:
        raise InputError(f"{path}: {error.strerror or error}") from None
    text = decode(path, data, options)
    if not text.strip():
        raise InputError(f"{path}: the file is empty (expected a header line {','.join(names[c] for c in required)})")
    header_line, offset, delimiter, header = find_header(path, text, names, required, options)
    present = {c: n for c, n in names.items() if c in required or column_index(path, header, n) is not None}
    reader_state = _Reader(path, header, present, key_column, options)
    key_at, customer_at, amount_at, width = (
        reader_state.key_at,
        reader_state.customer_at,
        reader_state.amount_at,
        reader_state.width,
    )
    date_at = reader_state.date_at
    text_at = reader_state.text_at if reader_state.text_at is not None else -1

    keys: list[str] = []
    customers: list[str] = []
    amounts = array("d")
    lines = array("q")
    dates = array("q") if date_at is not None else None
    texts: list[str] | None = [] if text_at >= 0 else None
    notices: list[str] = []
    interned: dict[str, str] = {}  # one string object per customer
    reader = csv.reader(io.StringIO(text[offset:], newline=""), delimiter=delimiter, strict=True)
    plain_point, plain_comma = PLAIN_POINT.fullmatch, PLAIN_COMMA.fullmatch
    decimal = options.decimal
    summary_initials = SUMMARY_INITIALS
    point_allowed, comma_allowed = decimal != "comma", decimal != "point"
    point_unseen = comma_unseen = True
    previous = 0  # reader.line_num after the previous row
    try:
        # The hot loop: one row in, three values out; anything unusual goes
        # to the slow path, which skips blank and summary rows or raises.
        for fields in reader:
            start = header_line + previous + 1
            previous = reader.line_num
            if len(fields) == width:
                key = fields[key_at].strip()
                customer = fields[customer_at].strip()
                amount = fields[amount_at].strip()
                if key and customer and (key[0] not in summary_initials or not is_summary(fields, key_at)):
                    if point_allowed and plain_point(amount):
                        value = float(amount)
                        if point_unseen and "." in amount:
                            # The first plain amount with a mark tells the file's mark.
                            point_unseen = False
                            reader_state.point_line = reader_state.point_line or (start, amount)
                    elif comma_allowed and plain_comma(amount):
                        value = float(amount.replace(",", "."))
                        if comma_unseen:
                            comma_unseen = False
                            reader_state.comma_line = reader_state.comma_line or (start, amount)
                    else:
                        value = reader_state.amount(len(keys), start, fields)
                    keys.append(key)
                    customers.append(interned.setdefault(customer, customer))
                    amounts.append(value)
                    lines.append(start)
                    if dates is not None:
                        dates.append(reader_state.date(len(keys) - 1, start, fields))
                    if texts is not None:
                        texts.append(fields[text_at].strip())
                    continue
            if not any(f.strip() for f in fields):
                continue  # a blank line, or a row of empty cells
            if len(fields) == width and is_summary(fields, key_at):
                shown = ", ".join(_one_line(f.strip(), 24) for f in fields if f.strip())
                notices.append(f"{path}, line {start}: skipped a summary row ({shown}), not an entry")
                continue
            reader_state.refuse(start, fields)
    except csv.Error as error:
        raise InputError(f"{path}, line {header_line + reader.line_num}: {error}") from None
    reader_state.settle_decimal(amounts)
    if dates is not None:
        reader_state.settle_dates(dates)
    return Table(path, keys, customers, amounts, lines, dates, texts, notices)
