"""A progress bar on standard error, drawn only when it is a terminal (a log
file or a pipe gets nothing), at most ten times a second."""

from __future__ import annotations

import sys
import time
from typing import TextIO

WIDTH = 30


class Progress:
    def __init__(self, total: int, stream: TextIO = sys.stderr) -> None:
        self.total = total
        self.stream = stream
        self.enabled = total > 0 and stream.isatty()
        self.drawn_at = 0.0

    def __call__(self, done: int) -> None:
        now = time.monotonic()
        if not self.enabled or (now - self.drawn_at < 0.1 and done < self.total):
            return
        self.drawn_at = now
        filled = WIDTH * done // self.total
        bar = "#" * filled + "-" * (WIDTH - filled)
        self.stream.write(f"\rreconcile: [{bar}] {100 * done // self.total:3d}% of {self.total:,} payments")
        self.stream.flush()

    def close(self) -> None:
        if self.enabled and self.drawn_at:
            self.stream.write("\r\033[K")  # clear the bar's line
            self.stream.flush()
