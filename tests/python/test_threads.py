"""Threads, nested calls and sequences that change while they are converted.

Python code that a conversion runs (__float__, __index__, __len__, __iter__,
__getitem__) may switch threads, call find_match again, or change the list
being converted. Every call must still give its own right answer, every trace
line must reach standard output whole, and nothing may crash.
"""

import ast
import os
import re

import corvant
import pytest

from helpers import Float, Index, run_child
from model import find_match_model

find_match = corvant.find_match
TRACE_LINE = re.compile(rb"Attempting with (\d+) combos")


# ------------------------------------------------------------------ threads

_THREADS_CHILD = """
    import os, random, sys, tempfile, threading
    sys.path.insert(0, {tests!r})
    import corvant
    from model import find_match_model

    sys.setswitchinterval(1e-6)  # switch threads as often as possible

    class Float:
        # Conversion runs Python code: a point where threads can switch.
        def __init__(self, value):
            self.value = value
        def __float__(self):
            return self.value

    out = tempfile.TemporaryFile()
    os.dup2(out.fileno(), 1)
    expected_lines = []
    failures = []
    lock = threading.Lock()
    barrier = threading.Barrier(8)

    def worker(seed):
        rng = random.Random(seed)
        barrier.wait()
        for call in range(150):
            n = rng.randrange(0, 9)
            values = [rng.choice([0.5, 1.0, 1.5, 2.0, -1.0, 3.25]) for _ in range(n)]
            nums = [(Float(v) if rng.random() < 0.5 else v, 1000 * seed + i) for i, v in enumerate(values)]
            target = rng.choice([0.0, 2.5, 4.0, 100.0])
            combos = rng.randrange(0, 6)
            debug = rng.random() < 0.5
            want = find_match_model([(v, i) for v, (_, i) in zip(values, nums)], target, combos)
            got = corvant.find_match(nums, target, combos, debug)
            if got != want:
                failures.append((seed, call, got, want))
            if debug:
                sizes = len(want[0]) if want[0] is not None else combos
                with lock:
                    expected_lines.extend(range(1, sizes + 1))

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.seek(0)
    data = out.read()
    report = repr((failures, sorted(expected_lines), data))
    with open({report!r}, "w") as f:
        f.write(report)
"""


def test_eight_threads_get_their_own_answers_and_whole_trace_lines(tmp_path):
    tests = os.path.dirname(os.path.abspath(__file__))
    report = tmp_path / "report"
    done = run_child(_THREADS_CHILD.format(tests=tests, report=str(report)), timeout=300, check=False)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    failures, expected_lines, data = ast.literal_eval(report.read_text())
    assert failures == []
    assert expected_lines, "no call traced"
    assert data.endswith(b"\n")
    lines = data.split(b"\n")[:-1]
    sizes = []
    for line in lines:
        match = TRACE_LINE.fullmatch(line)
        assert match, line  # a torn or merged line fails here
        sizes.append(int(match.group(1)))
    assert sorted(sizes) == expected_lines


def test_threads_mutating_a_shared_list_during_conversion():
    # One thread keeps changing a list while others convert it; each switch
    # happens inside an item's __float__. Answers are unknowable, but each must
    # be a well-formed result and nothing may crash.
    done = run_child(
        """
        import sys, threading, time
        import corvant
        sys.setswitchinterval(1e-6)

        class Float:
            def __init__(self, value):
                self.value = value
            def __float__(self):
                time.sleep(0)
                return self.value

        shared = [(Float(1.0), i) for i in range(20)]
        stop = threading.Event()
        bad = []

        def mutate():
            i = 0
            while not stop.is_set():
                i += 1
                if i % 3 == 0 and shared:
                    shared.pop(i % len(shared))
                elif i % 7 == 0:
                    shared.clear()
                else:
                    shared.insert(i % (len(shared) + 1), (Float(0.5), 100 + i))
                if len(shared) > 40:
                    del shared[20:]
                time.sleep(0)

        def search():
            for _ in range(300):
                ids, values = corvant.find_match(shared, 1.5, 2, False)
                if ids is None:
                    ok = values is None
                else:
                    ok = len(ids) == len(values) and abs(sum(values) - 1.5) < 1e-6
                if not ok:
                    bad.append((ids, values))

        workers = [threading.Thread(target=search) for _ in range(4)]
        mutator = threading.Thread(target=mutate)
        mutator.start()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        stop.set()
        mutator.join()
        assert not bad, bad
        print("ok")
    """,
        timeout=300,
        check=False,
    )
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    assert done.stdout == b"ok\n"


# ------------------------------------------------------------ nested calls

INNER = ([(1.0, 10), (2.0, 20), (3.0, 30)], 5.0, 2, False)
INNER_ANSWER = ([20, 30], [2.0, 3.0])


def nested_call(log):
    """Runs a nested find_match and records its answer."""

    def hook():
        log.append(find_match(*INNER))

    return hook


class NestingGetItem:
    """A sequence whose __len__ and __getitem__ each call find_match."""

    def __init__(self, items, log):
        self.items, self.log = items, log

    def __len__(self):
        self.log.append(find_match(*INNER))
        return len(self.items)

    def __getitem__(self, i):
        self.log.append(find_match(*INNER))
        return self.items[i]


class NestingIter(NestingGetItem):
    """The same, iterated through its own __iter__ (a generator)."""

    def __iter__(self):
        self.log.append(find_match(*INNER))
        for item in self.items:
            self.log.append(find_match(*INNER))
            yield item


@pytest.mark.parametrize(
    "where",
    [
        "value __float__",
        "id __index__",
        "target __float__",
        "combos __index__",
        "sequence __iter__",
        "sequence __getitem__",
    ],
)
def test_nested_calls_from_conversion_hooks(where):
    log = []
    values = [(0.5, 1), (1.5, 2), (2.5, 3), (4.0, 4)]
    nums, target, combos = list(values), 4.5, 3
    if where == "value __float__":
        nums = [(Float(v, nested_call(log)), i) for v, i in values]
    elif where == "id __index__":
        nums = [(v, Index(i, nested_call(log))) for v, i in values]
    elif where == "target __float__":
        target = Float(4.5, nested_call(log))
    elif where == "combos __index__":
        combos = Index(3, nested_call(log))
    elif where == "sequence __iter__":
        nums = NestingIter(values, log)
    else:
        nums = NestingGetItem(values, log)
    assert find_match(nums, target, combos, False) == ([1, 4], [0.5, 4.0])
    assert log and all(answer == INNER_ANSWER for answer in log)


class LazyFloat:
    """Converts by running the search one level further down."""

    def __init__(self, depth):
        self.depth = depth

    def __float__(self):
        if self.depth == 0:
            return 1.0
        ids, values = find_match([(0.0, 0), (LazyFloat(self.depth - 1), self.depth)], 1.0, 1, False)
        assert ids == [self.depth]
        return values[0]


def test_deeply_nested_calls():
    assert find_match([(LazyFloat(100), 7)], 1.0, 1, False) == ([7], [1.0])


def test_nested_traced_calls_keep_their_order():
    # The inner call's lines come while the outer call converts, so before the
    # outer call's own lines; each line is whole.
    done = run_child(
        """
        import corvant

        class Float:
            def __float__(self):
                corvant.find_match([(1.0, 1)], 9.0, 2, True)
                return 2.0

        result = corvant.find_match([(Float(), 5), (1.0, 6)], 3.0, 3, True)
        assert result == ([5, 6], [2.0, 1.0]), result
    """,
        timeout=300,
        check=False,
    )
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout == b"".join(b"Attempting with %d combos\n" % k for k in (1, 2, 1, 2))


# ------------------------------------------- lists that change during conversion


def converted_like_iteration(nums):
    """The entries that iterating nums yields, converting each item as it
    comes (so hooks run in the same order and with the same effects)."""
    entries = []
    for value, ident in nums:
        entries.append((float(value), ident.__index__()))
    return entries


def make_mutating_list(kind):
    """A list whose items change it while they are converted."""
    nums = []

    def append():
        if len(nums) < 12:
            nums.append((1.25, 50 + len(nums)))

    def remove_next():
        if len(nums) > 3:
            del nums[3]

    def clear():
        nums.clear()

    def remove_self():
        del nums[0]

    def replace_all():
        nums[:] = [(9.0, 90), (0.5, 91), (Float(3.0, None), 92)]

    hook = {
        "append": append,
        "remove next": remove_next,
        "clear": clear,
        "remove self": remove_self,
        "replace all": replace_all,
    }[kind]
    nums.extend([(Float(1.0, hook), 1), (2.0, 2), (Float(2.5, hook), 3), (0.25, 4), (3.0, 5)])
    return nums


MUTATIONS = ["append", "remove next", "clear", "remove self", "replace all"]


@pytest.mark.parametrize("kind", MUTATIONS)
@pytest.mark.parametrize("target", [3.5, 2.5, 6.25, 1.0, 100.0])
def test_list_changed_by_its_items_while_converted(kind, target):
    expected_entries = converted_like_iteration(make_mutating_list(kind))
    expected = find_match_model(expected_entries, target, 3)
    assert find_match(make_mutating_list(kind), target, 3, False) == expected


def test_id_index_that_empties_the_list_it_belongs_to():
    # The item being converted loses its last other reference mid-conversion.
    nums = []

    def clear():
        nums.clear()

    nums.extend([(float(i) + 0.5, Index(i, clear)) for i in range(5)])
    assert find_match(nums, 0.5, 2, False) == ([0], [0.5])
    assert nums == []
