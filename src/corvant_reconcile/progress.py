"""Progress on standard error, drawn only when it is a terminal (a log file or
a pipe gets nothing): a note for each long step, and a bar for the matching,
redrawn at most ten times a second. `close` clears the line."""

from __future__ import annotations

import sys
import time
from typing import TextIO

WIDTH = 30


class Progress:
    def __init__(self, stream: TextIO = sys.stderr) -> None:
        self.stream = stream
        self.enabled = stream.isatty()
        self.total = 0
        self.drawn_at = 0.0
        self.drawn = False

    def draw(self, text: str) -> None:
        if self.enabled:
            self.stream.write(f"\r\033[Kcorvant-reconcile: {text}")
            self.stream.flush()
            self.drawn = True

    def note(self, step: str) -> None:
        """A step without a count: "reading payments.csv"."""
        self.draw(f"{step} ...")

    def start(self, total: int) -> None:
        self.total = total

    def __call__(self, done: int) -> None:
        """`done` of the `total` payments are matched."""
        now = time.monotonic()
        if not self.enabled or not self.total or (now - self.drawn_at < 0.1 and done < self.total):
            return
        self.drawn_at = now
        filled = WIDTH * done // self.total
        bar = "#" * filled + "-" * (WIDTH - filled)
        self.draw(f"[{bar}] {100 * done // self.total:3d}% of {self.total:,} payments")

    def close(self) -> None:
        if self.drawn:
            self.stream.write("\r\033[K")
            self.stream.flush()
