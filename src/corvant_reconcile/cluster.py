"""Running the shards on a Dask cluster (`--scheduler`): one task per shard,
each under the time budget in a worker process of its Dask worker's own."""

from __future__ import annotations

import importlib
import pickle
from collections.abc import Iterable, Iterator
from typing import Any

from .shards import Shard, ShardResult, run_shard
from .workers import shared_pool, surely_within


class _DaskTask:
    """A shard as a Dask task that the scheduler can hold without this
    package: the task is `pickle.loads` of bytes whose unpickling, on the
    worker, runs the shard. The scheduler unpickles every task it is given,
    so a task naming `run_task` would need this package installed there too."""

    def __init__(self, shard: Shard, max_seconds: float):
        self.shard, self.max_seconds = shard, max_seconds

    def __reduce__(self) -> tuple[Any, ...]:
        return run_task, (self.shard, self.max_seconds)


def run_task(shard: Shard, max_seconds: float) -> ShardResult:
    """What a Dask task runs on its worker: the shard, under the time budget
    when there is one (in a worker process of that machine's own)."""
    if max_seconds <= 0 or surely_within(shard, max_seconds):
        return run_shard(shard)
    return shared_pool().run(shard, max_seconds)


def run_on_dask(shards: Iterable[Shard], address: str, max_seconds: float) -> Iterator[tuple[Shard, ShardResult]]:
    """The same shards as tasks on the Dask cluster at `address` (its workers
    need corvant installed; the scheduler needs only Dask)."""
    # Imported by name: dask is needed only here, and untyped.
    distributed: Any = importlib.import_module("dask.distributed")
    with distributed.Client(address, timeout="10s") as client:
        shards = list(shards)
        blobs = [pickle.dumps(_DaskTask(shard, max_seconds), protocol=pickle.HIGHEST_PROTOCOL) for shard in shards]
        futures = client.map(pickle.loads, blobs, pure=False)
        shard_of = {future.key: shard for future, shard in zip(futures, shards)}
        for future in distributed.as_completed(futures):
            yield shard_of[future.key], future.result()
