"""A worker process: runs shards sent by `workers.Worker` on its standard
input and sends back each customer's outcomes on its standard output.

    python -m corvant_reconcile.worker STATE_FILE

Messages are pickles: in, (shard, over-budget payments, first customer); out,
("parts", [part, ...]) every `BATCH_SECONDS` or so and ("done",) at the end
of a shard. Before each payment's search it writes to STATE_FILE, a small
file both processes map, a sequence number and the payment's position in the
shard: the parent reads them to see how long the current payment has run,
and ends this process when it runs over the budget (the search holds the
interpreter lock and looks at no signal, so nothing inside could stop it).
"""

from __future__ import annotations

import mmap
import pickle
import signal
import sys
import time
from typing import Any

from .shards import Shard, shard_parts

BATCH_SECONDS = 0.05
IDLE = -1
STATE_SIZE = 16  # two int64: sequence number, payment position (IDLE between shards)


def serve(state_path: str) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl+C is the parent's to handle
    inbox, outbox = sys.stdin.buffer, sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing but messages on the pipe
    with open(state_path, "r+b") as f:
        mapped = mmap.mmap(f.fileno(), STATE_SIZE)
    state = memoryview(mapped).cast("q")

    def started(position: int) -> None:
        state[1] = position
        state[0] += 1

    def send(message: Any) -> None:
        pickle.dump(message, outbox, protocol=pickle.HIGHEST_PROTOCOL)
        outbox.flush()

    while True:
        state[1] = IDLE
        try:
            shard, over_budget, first = pickle.load(inbox)
        except EOFError:
            return
        assert isinstance(shard, Shard)
        batch: list[Any] = []
        sent = time.monotonic()
        for part in shard_parts(shard, over_budget, first, started):
            batch.append(part)
            if time.monotonic() - sent > BATCH_SECONDS:
                send(("parts", batch))
                batch, sent = [], time.monotonic()
        state[1] = IDLE
        send(("parts", batch))
        send(("done",))


if __name__ == "__main__":
    serve(sys.argv[1])
