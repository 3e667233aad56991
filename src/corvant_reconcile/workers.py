"""Worker processes under a time budget per payment (`--max-seconds`).

The search holds the interpreter lock for the whole of a call and looks at no
signal, so a search that runs long can be stopped only by ending its process.
Each `Worker` runs shards in a child process (`worker.py`) and watches the
payment under way through a small shared file: when one runs past the budget,
the child is ended, the payment is recorded as over budget with the time it
ran, and a fresh child carries on from that payment's customer (the customers
done before it came back already, in batches), skipping that payment. A
payment is independent of the time others take, so the outcome is the same
as without the budget wherever no payment runs over.

`run_in_workers` runs shards on N such workers (`--jobs N`); `run_guarded`
runs a serial run with a budget, in this process where no payment can run
over it (the searches of small customers cannot) and in a worker elsewhere;
`shared_pool` keeps workers for Dask tasks, one per task running at a time,
for the life of the Dask worker's process.
"""

from __future__ import annotations

import atexit
import bisect
import collections
import math
import mmap
import os
import pickle
import queue
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Iterable, Iterator
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import IO, Any

from .shards import Part, Shard, ShardResult, join_parts, run_shard
from .worker import IDLE, STATE_SIZE

POLL_SECONDS = 0.05


class WorkerDied(Exception):
    """The child process ended without being asked to (out of memory, a crash)."""


class Worker:
    def __init__(self) -> None:
        handle, self.state_path = tempfile.mkstemp(prefix="corvant-reconcile-", suffix=".state")
        with os.fdopen(handle, "r+b") as f:
            f.write(bytes(STATE_SIZE))
            f.flush()
            self.mapped = mmap.mmap(f.fileno(), STATE_SIZE)
        self.state = memoryview(self.mapped).cast("q")
        self.process: subprocess.Popen[bytes] | None = None
        self.messages: queue.Queue[Any] = queue.Queue()
        self.last_words: collections.deque[bytes] = collections.deque(maxlen=1)
        self.lock = threading.Lock()
        self.closed = False

    def start(self) -> None:
        with self.lock:
            if self.closed:
                raise WorkerDied("the run was stopped")
            self._start()

    def _start(self) -> None:
        self.state[1] = IDLE
        self.process = subprocess.Popen(
            [sys.executable, "-m", "corvant_reconcile.worker", self.state_path],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.messages = queue.Queue()
        self.last_words = collections.deque(maxlen=1)
        assert self.process.stdout is not None and self.process.stderr is not None
        threading.Thread(target=_read, args=(self.process.stdout, self.messages), daemon=True).start()
        # What the child says on standard error (a traceback, at worst) is
        # kept to its last line, for the one-line message if it dies.
        threading.Thread(target=_keep_last, args=(self.process.stderr, self.last_words), daemon=True).start()

    def stop(self) -> None:
        with self.lock:
            self._stop()

    def _stop(self) -> None:
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
                if stream is not None:
                    stream.close()
            self.process = None

    def close(self) -> None:
        """Ends the child for good; the shared file goes once no child is left."""
        with self.lock:
            self.closed = True
            self._stop()
        if self.process is None:
            try:
                self.state.release()
                self.mapped.close()
                os.unlink(self.state_path)
            except (BufferError, OSError):
                pass  # a thread still reads it: the file is a few bytes in the temporary folder

    def died(self) -> WorkerDied:
        if self.process is not None:
            self.process.wait()
        time.sleep(POLL_SECONDS)  # for the last words to be read
        last = self.last_words[-1].decode(errors="replace").strip() if self.last_words else ""
        return WorkerDied(f"a worker process died{': ' + last if last else ''}")

    def run(self, shard: Shard, max_seconds: float) -> ShardResult:
        """The shard's result, with each payment that ran over `max_seconds`
        (0: no budget) recorded as over budget."""
        parts: dict[int, Part] = {}
        over_budget: dict[int, float] = {}
        first = 0
        while True:
            if self.process is None:
                self.start()
            assert self.process is not None and self.process.stdin is not None
            try:
                pickle.dump((shard, over_budget, first), self.process.stdin, protocol=pickle.HIGHEST_PROTOCOL)
                self.process.stdin.flush()
            except (BrokenPipeError, OSError):
                raise self.died() from None
            stopped = self.watch(max_seconds, parts)
            if stopped is None:
                return join_parts(parts[c] for c in sorted(parts))
            position, seconds = stopped
            over_budget[shard.payment_ids[position]] = seconds
            first = bisect.bisect_right(shard.payment_bounds, position) - 1

    def watch(self, max_seconds: float, parts: dict[int, Part]) -> tuple[int, float] | None:
        """Collects the parts until the shard is done (None), or ends the
        child when a payment runs over: (its position, seconds it ran)."""
        interval = min(POLL_SECONDS, max_seconds / 4) if max_seconds > 0 else POLL_SECONDS
        seen, since = self.state[0], time.monotonic()
        while True:
            try:
                message = self.messages.get(timeout=interval)
            except queue.Empty:
                sequence, position = self.state[0], self.state[1]
                now = time.monotonic()
                if sequence != seen:
                    seen, since = sequence, now
                elif position != IDLE and max_seconds > 0 and now - since > max_seconds:
                    self.collect_until_gone(parts)
                    return position, now - since
                continue
            if message[0] == "parts":
                parts.update((part[0], part) for part in message[1])
            elif message[0] == "done":
                return None
            else:
                error = self.died()
                self.stop()
                raise error

    def collect_until_gone(self, parts: dict[int, Part]) -> None:
        """Ends the child, keeping the parts it sent before it ended."""
        assert self.process is not None
        self.process.kill()
        while True:
            message = self.messages.get()
            if message[0] == "parts":
                parts.update((part[0], part) for part in message[1])
            elif message[0] != "done":
                break
        self.stop()


def _read(stream: IO[bytes], messages: queue.Queue[Any]) -> None:
    while True:
        try:
            messages.put(pickle.load(stream))
        except (EOFError, OSError, pickle.UnpicklingError, ValueError):
            messages.put(("ended",))
            return


def _keep_last(stream: IO[bytes], lines: collections.deque[bytes]) -> None:
    try:
        for line in stream:
            if line.strip():
                lines.append(line)
    except (OSError, ValueError):
        pass


def run_in_workers(shards: Iterable[Shard], jobs: int, max_seconds: float) -> Iterator[tuple[Shard, ShardResult]]:
    """Runs the shards on `jobs` workers, each driven by a thread of this
    process (the threads wait on pipes; the work is in the children)."""
    idle: queue.Queue[Worker] = queue.Queue()
    workers = [Worker() for _ in range(jobs)]
    for worker in workers:
        idle.put(worker)

    def run(shard: Shard) -> tuple[Shard, ShardResult]:
        worker = idle.get()
        try:
            return shard, worker.run(shard, max_seconds)
        finally:
            idle.put(worker)

    pool = ThreadPoolExecutor(max_workers=jobs)
    try:
        futures = [pool.submit(run, shard) for shard in shards]
        for future in as_completed(futures):
            yield future.result()
    finally:
        pool.shutdown(wait=False, cancel_futures=True)
        for worker in workers:
            worker.close()  # a child still running is ended; its thread then sees it gone
        pool.shutdown(wait=True)


# A floor under the search's speed: every combination it may try costs at
# most this long (it runs at 1 to 500 per nanosecond with its pruning, and
# at about 1 per nanosecond exhaustively on one core).
SECONDS_PER_COMBINATION = 1e-8
SEARCHES_PER_PAYMENT = 3  # the match, its alternatives (k + 1, each over one item fewer) and hints, with room


def surely_within(shard: Shard, max_seconds: float) -> bool:
    """Whether no payment of the shard can take `max_seconds`: every search of
    its customers, tried in full, fits the budget many times over. Such a
    shard needs no worker process to be stopped."""
    settings = shard.settings
    most = settings.max_items + 1  # the hint with one more item
    searches = SEARCHES_PER_PAYMENT + most + 2 * settings.tolerance_cents
    largest = max((b - a for a, b in zip(shard.item_bounds, shard.item_bounds[1:])), default=0)
    worst = sum(math.comb(largest, size) for size in range(1, min(most, largest) + 1))
    return worst * searches * SECONDS_PER_COMBINATION <= max_seconds / 4


def run_guarded(shards: Iterable[Shard], max_seconds: float) -> Iterator[tuple[Shard, ShardResult]]:
    """A serial run under the budget: the shards that cannot run over it in
    this process, the others in one worker process."""
    worker: Worker | None = None
    try:
        for shard in shards:
            if surely_within(shard, max_seconds):
                yield shard, run_shard(shard)
                continue
            worker = worker or Worker()
            yield shard, worker.run(shard, max_seconds)
    finally:
        if worker is not None:
            worker.close()


class SharedPool:
    """Workers kept for the Dask tasks of this process, one per task running."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.idle: list[Worker] = []
        self.all: list[Worker] = []
        atexit.register(self.close)

    def run(self, shard: Shard, max_seconds: float) -> ShardResult:
        with self.lock:
            worker = self.idle.pop() if self.idle else None
            if worker is None:
                worker = Worker()
                self.all.append(worker)
        try:
            result = worker.run(shard, max_seconds)
        except BaseException:
            worker.stop()
            raise
        finally:
            with self.lock:
                self.idle.append(worker)
        return result

    def close(self) -> None:
        with self.lock:
            for worker in self.all:
                worker.close()
            self.all.clear()
            self.idle.clear()


_shared: SharedPool | None = None
_shared_lock = threading.Lock()


def shared_pool() -> SharedPool:
    global _shared
    with _shared_lock:
        if _shared is None:
            _shared = SharedPool()
        return _shared
