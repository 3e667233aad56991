"""Times fixed cases through corvant.find_match, alone or against another build.

One build (the installed module, or the one in --build DIR), the fixed cases
beside a pure-Python reference, then the conversion figures:
    PYTHONPATH=build/perf python3 benchmarks/bench.py [--repeat 5] [--quick]
The invoice cases too (or only them), for chosen sizes:
    python3 benchmarks/bench.py --cases existing,invoice --n 100,200 --k 4,5
Two builds in one run, with their speed-up per case:
    python3 benchmarks/bench.py --baseline /work/baseline/e1c79f6 --cases existing,invoice --n 100 --k 4,5
The acceptance list of the bound-pruning and tail-index work against the
build it started from (prints PASS or FAIL per row and exits with status 1
if any row fails; five to ten minutes with a build that meets it, most of
them the baseline's n=200 K=6, n=300 K=6 and n=1000 K=5; with an exhaustive
build, n=1000 K=6 runs into --timeout, 30 minutes):
    python3 benchmarks/bench.py --baseline /work/baseline/e1c79f6 --acceptance

Cases (all seeded, so every run sees the same data):
- existing: no-match cases over cents from 1.00 to 1,000.00 with a target of
  X.005, which no sum of whole cents comes within 1e-6 of, so every
  combination is tried: "combinations covered" is C(n,1) + ... + C(n,K). Then
  an early match among 20,000 items of 10 distinct values. With --baseline,
  also the conversion calls (combos=0 on 10^6 pairs).
- invoice: amounts in whole cents from 1.00 to 5,000.00 (one list per n), n
  in {60, 100, 200, 300, 1000}, K in {4, 5, 6}, in four kinds:
    nomatch  target K x the mean amount, rounded to cents, plus half a cent:
             nothing passes (checked on every build).
    late     K items at every other position of the last 2K carry, on top of
             whole cents, 0.5/K cent each; the target is their left fold, so
             only a combination holding all of them reaches the half cent:
             the one answer is that combination, found late in size K.
    early    the same with the items at every other position of the first 2K:
             found at the start of size K, after sizes 1 to K-1.
    reach    a target 1.00 above the sum of the K largest amounts.
  Today's exhaustive search on no-match (and late, and reach) cases takes
  about: n=100 K=4 0.36 ms, K=5 8 ms, K=6 142 ms; n=200 K=4 2.7 ms, K=5
  139 ms, K=6 5.5 s; n=300 K=4 9 ms, K=5 0.73 s, K=6 43 s; n=1000 K=4 0.29 s,
  K=5 74 s, K=6 about 4 h (KNOWN_SECONDS below). A full grid against that
  baseline therefore takes hours: choose sizes with --n/--k, kinds with
  --kinds, names with --only.
- calls (comparison only): 148 seeded calls as users make them, n from 8 to
  6,000 and K from 2 to 6 (call_cases): matches found wherever the order
  reaches them, and some no-match calls. The comparison ends with the
  geometric mean of the speed-ups, the lowest, and how many fall below
  0.95x: a change to the planner or to what a call builds must keep them.
  About four minutes:
    python3 benchmarks/bench.py --baseline DIR --cases calls --min-case-seconds 0.5
- shapes: amounts shaped as real ledgers are, each list seeded by its shape
  and n (--shapes, default all):
    invoice    whole cents from 1.00 to 5,000.00
    lognormal  lognormal amounts (mu 5, sigma 1.5: median 148.41) in cents
    signed     invoice cents, 20% of them credit notes (negative)
    wide       whole cents from 0.01 to 1,000,000.00
    recurring  20 distinct invoice amounts, each item one of them (fees,
               subscriptions, instalments)
    large      invoice cents with one amount of 20,000.00 among them
  and, asked for by name, more shapes ledgers take:
    hundreds   round hundreds from 100.00 to 5,000.00
    dollars    whole units from 1.00 to 5,000.00 (round prices)
    quarters   quarters from 0.25 to 5,000.00
    tenths     tenths from 0.10 to 5,000.00
    pareto     a heavy tail: 10.00 x Pareto(1.2) in cents, up to 10,000,000.00
    bimodal    half small amounts (0.01 to 1.00), half invoice cents
    sorted     invoice cents in ascending order
    cancel     invoice cents, each with a credit note of the same amount
    pettycash  small amounts (1.00 to 100.00) and one in ten a transfer
               (10,000.00 to 100,000.00): sums of a few leave a gap between
    roundmix   round hundreds, and one in fifty an invoice amount in cents
  and each as <shape>-sub: every amount with a random part of a cent above
  its whole cents, so that no decimal lattice holds the amounts and no
  lattice argument rules a target out (the filters themselves are measured;
  there "off" and "late" answer whatever the order reaches first, or none,
  and "on" is a cent beyond the largest total of K items)
  in six kinds (--shape-kinds, default all):
    off        no match: K x the mean amount, in cents, plus half a cent
    on         no match on the cent lattice: for recurring, a cent amount
               near K x the mean that no K fees make up (shown exactly over
               the sums of the 20 fees); for the others, one cent beyond the
               largest total of K items (sums of invoice cents cover every
               cent value in their range many times over: no other on-lattice
               target is sure to miss)
    missing    K - 1 items of the list and one amount that is not in it (a
               payment whose items are not all open; for recurring, large
               and pettycash an invoice amount), in whole cents: the answer
               is whatever the order reaches first, or none
    late       the off-lattice plant: K items at every other position of the
               last 2K carry 0.5/K cent each; only all of them together reach
               their total, the one answer
    late-on    recurring only: K new amounts planted there on the cent
               lattice, shown to be the only combination of up to K items
               that makes up their total
    natural    the total of K random items (a match, wherever the order
               finds it first)
  at --sizes N:K,... (default 1000:5, 1000:6, 2000:5, 2000:6, 5000:4, 5000:5,
  5000:6, 20000:4). Every call is made first in a child process, ended after
  --call-timeout seconds (default 30; "stopped" then), which also gives its
  peak and kept memory; a call that took at most --single-shot-over seconds is
  repeated (--repeat in all) and its fastest time shown. Answers are checked:
  the expected one where the kind knows it, a passing combination of at most
  K items otherwise, and against the baseline when comparing.
    python3 benchmarks/bench.py --cases shapes --shapes invoice --sizes 2000:5
- issue: the calls named when these shapes were asked for (ISSUE_ROWS), as
  shape cases: invoice off at n=2,000 K=5 and 6, n=5,000 and 20,000 K=4;
  invoice late at n=1,000 and 2,000 K=6; lognormal off at n=1,000 and 2,000
  K=5; signed and wide off at n=500 and 1,000 K=6; recurring natural at
  n=2,000 and 5,000 K=6 and n=20,000 K=5, recurring on at n=5,000 K=4; large
  off at n=1,000 K=5.
The ladder (one build): for each K of --ladder, shape and kind, the calls at
n = 100, 150, 200, ... up to --ladder-max-n (default 5,000), until one takes
more than --ladder-limit seconds (default 1, fastest of --repeat; stopped
after three times that); then the largest n below it, per shape, kind and K:
    python3 benchmarks/bench.py --ladder 5,6 --shape-kinds off,late

Comparison (--baseline DIR, optionally --build DIR; default: the installed
corvant): both builds are loaded into this one process (each .so has its own
once-per-process flag, so each initializes once). On every case each build
is called once first: that call checks the answer (the same ids, and values
bit for bit, from both builds, and the one the case expects) and measures the
call's memory. Then the two builds are timed in alternation (the order flips
every round), at least --repeat rounds and more (up to 1000) until the case
has taken --min-case-seconds (default 1), each sample a batch of calls
lasting at least 2 ms (short, so that many samples escape the other
processes sharing the core), so that the load of a shared machine falls on
both alike; each figure is the fastest sample per call, and the speed-up is
baseline / build. On a loaded machine two identical builds still differ by
up to 8% in a one-second case (the conversion calls, 12 ms each, most), by
a few per cent in three seconds: the acceptance gives the rows that need
0.95x at least 3 s (NEAR_ONE_CASE_SECONDS). For long cases:
- --single-shot-over S (default 10): a build whose first call took more than
  S seconds is not called again on that case; its figure is that one call,
  marked "*". A single call is at best as fast as the fastest of several:
  while other processes share the core, one call of a few milliseconds can
  take twice its fastest time (a long call less, as the load evens out
  over it). So a single-shot baseline leans the speed-up in the build's
  favour, a single-shot build the other way; in the acceptance that is the
  baseline of the two slowest cases (n=300 K=6 and n=1000 K=5), where the
  required speed-ups are in the hundreds.
- --skip-baseline-over S (default 600): the baseline is not run on a case
  whose known cost (KNOWN_SECONDS, from measurements of the exhaustive search
  on this machine; else C(n,1) + ... + C(n,K) combinations at 10^10 per
  second) exceeds S seconds. The build then runs alone, one call in a
  forked child with a time limit (--timeout, default 1800 s); the row shows
  its time and "-" for the speed-up. Nothing is extrapolated.

Memory (Linux): for each first call, the peak resident memory the call adds
beyond what the process held before it ("peak MiB": VmHWM after the call,
with the high-water mark reset through /proc/self/clear_refs just before,
minus VmRSS before; this counts the module's code pages that a build's first
call brings in, under 1 MiB), and what it keeps ("kept MiB": the anonymous
resident memory, RssAnon, after the call minus before). Where clear_refs is
not writable, the call runs in a forked child, whose high-water mark starts
at its size when forked. The two memory probes
of the acceptance list (n=10,000) run in a child for at most
--memory-probe-seconds (default 60): if the call is still running then, its
peak so far is read from the child's status and the child is ended. "kept"
is read after the C library has been asked to hand its free blocks back
(glibc's malloc_trim, before the call and after it): glibc serves a large
block from the heap once a block of that size has been freed, and keeps it
for reuse, so without that the figure depended on what the process had
allocated before (2 to 3 MiB after n=1000 K=5 in one run, nothing in a fresh
process). What remains is what the call itself holds on to.

Acceptance (--acceptance; --only TEXT runs the rows whose name holds TEXT):
speed-up against the baseline of at least 15x on no match, target
mid-distribution, at n=100 K=5; 40x at n=100 K=6 and n=200 K=5; 120x at
n=300 K=5; 25x at n=1000 K=4; 200x at n=200 K=6; 250x at n=300 K=6; 300x at
n=1000 K=5 (the baseline single-shot); n=1000 K=6 on the build alone must
finish with no match within --timeout (its time is the figure). 1000x on
out-of-reach targets at n=100 K=6, n=200 K=5, n=300 K=5 and n=1000 K=4.
0.95x on early matches (the duplicates case, invoice early at n=100 K=5,
n=300 K=5, n=1000 K=4 and K=5) and on every existing case, conversion calls
included. Every row with n <= 10,000 (conversion and n=20,000 rows are
larger) must have a peak of at most 128 MiB and keep at most 1 MiB; two
memory probes at n=10,000 (K=4 no match, K=6 out of reach, build only) check
the peak alone. Every row checks its answers first: a wrong or differing
answer fails it.

Before and after a change that must not slow anything (the reshape), in one
run, about two minutes:
    python3 benchmarks/bench.py --baseline /work/baseline/e1c79f6 --cases existing,invoice --n 60,100,200,300 --k 4,5

No figure here is a test: the test suite has no timed tests. Medians of the
single-build table and fastest samples of the comparison come from one core
of a shared machine: compare ratios from one run, not figures between runs.
"""

from __future__ import annotations

import argparse
import gc
import glob
import importlib.util
import itertools
import math
import operator
import os
import pickle
import random
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import time

TOL = 1e-6

INVOICE_N = (60, 100, 200, 300, 1000)
INVOICE_K = (4, 5, 6)
INVOICE_KINDS = ("nomatch", "late", "early", "reach")

# Seconds the exhaustive search (main at e1c79f6) takes to cover every
# combination of sizes 1..K of n invoice amounts, measured on the shared
# 2-core machine when the pruning work began; n=300 K=6, n=1000 K=5 and K=6
# were reported as approximate ("~43 s", "~74 s", "~4 h").
KNOWN_SECONDS = {
    (100, 4): 0.00036,
    (100, 5): 0.008,
    (100, 6): 0.142,
    (200, 4): 0.0027,
    (200, 5): 0.139,
    (200, 6): 5.5,
    (300, 4): 0.009,
    (300, 5): 0.73,
    (300, 6): 43.0,
    (1000, 4): 0.29,
    (1000, 5): 74.0,
    (1000, 6): 4 * 3600.0,
}
FALLBACK_RATE = 1e10  # combinations per second where no measurement is known

MEMORY_LIMIT_MIB = 128.0
KEPT_LIMIT_MIB = 1.0  # what a call may keep and still count as given back
NEAR_ONE_CASE_SECONDS = 3.0
MIN_SAMPLE_SECONDS = 0.002
MAX_ROUNDS = 1000


# ---------------------------------------------------------------- loading


def load(directory, seen):
    """find_match of the build in `directory`, loaded under the name corvant.

    A file already loaded (the same build given twice) is loaded from a copy,
    since the dynamic loader would hand back the initialized library."""
    (path,) = glob.glob(os.path.join(directory, "corvant.cpython-*.so"))
    if any(os.path.samefile(path, other) for other in seen):
        copy_dir = tempfile.mkdtemp(prefix="corvant-bench-")
        path = shutil.copy(path, copy_dir)
    seen.append(path)
    spec = importlib.util.spec_from_file_location("corvant", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules.pop("corvant", None)
    return module.find_match


def installed_dir():
    spec = importlib.util.find_spec("corvant")
    if spec is None or spec.origin is None:
        sys.exit("no corvant installed: install it, or name a build with --build DIR")
    return os.path.dirname(spec.origin)


# ---------------------------------------------------------------- cases


def python_reference(nums, target, combos, budget=None):
    """The plain search; with `budget`, stops after that many combinations.

    Returns (result, combinations tried)."""
    values = [v for v, _ in nums]
    tried = 0
    for k in range(1, combos + 1):
        for c in itertools.combinations(range(len(values)), k):
            s = 0.0
            for i in c:
                s += values[i]
            tried += 1
            if abs(s - target) < TOL:
                return ([nums[i][1] for i in c], [values[i] for i in c]), tried
            if budget is not None and tried >= budget:
                return None, tried
    return (None, None), tried


def cents(rng, n, low=1.0, high=1000.0):
    """Values with two decimals: every sum of a few lies near a multiple of 0.01."""
    return [(round(rng.uniform(low, high), 2), i) for i in range(n)]


def covered(n, k):
    return sum(math.comb(n, j) for j in range(1, min(n, k) + 1))


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def no_match_case(name, n, k, seed, python_budget):
    rng = random.Random(seed)
    nums = cents(rng, n)
    # X.005 is 0.005 away from every sum: nothing passes, every combination is tried.
    target = round(k * 250.0) + 0.005
    return dict(
        name=name,
        nums=nums,
        target=target,
        k=k,
        covered=covered(n, k),
        python_budget=python_budget,
        expect=None,
        n=n,
        work=covered(n, k),
    )


def cases(quick):
    out = [
        no_match_case("n=30 K=6", 30, 6, 1, None if not quick else 200_000),
        no_match_case("n=60 K=5", 60, 5, 2, 300_000),
        no_match_case("n=100 K=4", 100, 4, 3, 300_000),
        no_match_case("n=400 K=3", 400, 3, 4, 300_000),
        no_match_case("n=2000 K=2", 2000, 2, 5, 300_000),
        no_match_case("n=1500 K=3", 1500, 3, 6, 300_000),
        no_match_case("n=20000 K=2", 20000, 2, 7, 300_000),
    ]
    # An early match among many equal values: ten distinct values, the first
    # pair (0, 1) matches, so nothing should pay for sorting.
    rng = random.Random(8)
    distinct = [round(rng.uniform(1, 1000), 2) for _ in range(10)]
    nums = [(distinct[i % 10], i) for i in range(20000)]
    out.append(
        dict(
            name="n=20000 K=2 early, 10 distinct",
            nums=nums,
            target=nums[0][0] + nums[1][0],
            k=2,
            covered=None,
            python_budget=None,
            expect="match",
            n=20000,
            work=covered(20000, 1),
        )
    )
    return out


def conversion_cases():
    """The conversion calls of conversion(), as cases for the comparison."""
    rng = random.Random(9)
    nums = [(rng.uniform(-1e6, 1e6), rng.randrange(1 << 40)) for _ in range(1_000_000)]
    small = [(v, i & 0xFFFF) for v, i in nums]
    return [
        dict(name="conversion 10^6 pairs, combos=0", nums=nums, target=0.0, k=0, expect=None, n=len(nums), work=0),
        dict(name="conversion, ids below 2^16", nums=small, target=0.0, k=0, expect=None, n=len(small), work=0),
    ]


def invoice_amounts(n):
    rng = random.Random(1000 + n)
    return [rng.randint(100, 500_000) / 100 for _ in range(n)]


def fold(values):
    s = 0.0
    for v in values:
        s += v
    return s


def amounts_case(name, amounts, target, k, expect, work=None, **extra):
    """A case over amounts whose ids are their positions; work defaults to
    every combination of up to k of them."""
    n = len(amounts)
    work = covered(n, k) if work is None else work
    nums = [(v, i) for i, v in enumerate(amounts)]
    return dict(name=name, nums=nums, target=target, k=k, expect=expect, n=n, work=work, **extra)


def invoice_case(kind, n, k):
    amounts = invoice_amounts(n)
    work = covered(n, k)
    expect = None
    if kind == "nomatch":
        target = round(k * sum(amounts) / n, 2) + 0.005
    elif kind == "reach":
        target = fold(sorted(amounts, reverse=True)[:k]) + 1.0
    else:
        start = 0 if kind == "early" else n - 2 * k + 1
        planted = list(range(start, start + 2 * k, 2))
        for i in planted:
            amounts[i] += 0.005 / k
        target = fold(amounts[i] for i in planted)
        expect = planted
        if kind == "early":
            work = covered(n, k - 1)
    return amounts_case(f"invoice n={n} K={k} {kind}", amounts, target, k, expect, work, kind=kind)


def invoice_cases(ns, ks, kinds):
    return [invoice_case(kind, n, k) for n in ns for k in ks for kind in kinds]


CALLS_N = (8, 15, 25, 40, 60, 100, 150, 250, 400, 700, 1200, 2500, 6000)
CALLS_K = (2, 3, 4, 5, 6)


def call_cases():
    """Seeded calls as users make them: invoice amounts, and a target that is
    the sum of K (subset) or of 1 to K (short) random items, found wherever
    the order reaches it first, or no match (nomatch, where that costs the
    exhaustive order at most 3e9 combinations). Three a size pair, skipping
    the sizes whose combinations number over 3e10."""
    out = []
    for n in CALLS_N:
        for k in CALLS_K:
            if covered(n, k) > 3e10:
                continue
            for trial in range(3):
                rng = random.Random(n * 1000 + k * 10 + trial)
                amounts = [rng.randint(100, 500_000) / 100 for _ in range(n)]
                kind = rng.choice(["subset", "subset", "short", "nomatch"])
                if kind == "nomatch":
                    if covered(n, k) > 3e9:
                        continue
                    target = round(k * sum(amounts) / n, 2) + 0.005
                    expect = None
                else:
                    size = k if kind == "subset" else rng.randint(1, k)
                    target = fold(amounts[i] for i in sorted(rng.sample(range(n), size)))
                    expect = "match"
                out.append(amounts_case(f"call n={n} K={k} #{trial} {kind}", amounts, target, k, expect))
    return out


# ---------------------------------------------------------------- shapes

SHAPES = ("invoice", "lognormal", "signed", "wide", "recurring", "large")
MORE_SHAPES = (
    "hundreds",
    "dollars",
    "quarters",
    "tenths",
    "pareto",
    "bimodal",
    "sorted",
    "cancel",
    "pettycash",
    "roundmix",
)
# Each shape with a random sub-cent part on every amount: no decimal lattice
# holds the amounts, so no lattice argument rules a target out.
SUB_CENT = "-sub"
ALL_SHAPES = tuple(shape + sub for group in (SHAPES, MORE_SHAPES) for sub in ("", SUB_CENT) for shape in group)
SHAPE_KINDS = ("off", "on", "missing", "late", "late-on", "natural")
SHAPE_SIZES = ((1000, 5), (1000, 6), (2000, 5), (2000, 6), (5000, 4), (5000, 5), (5000, 6), (20000, 4))
LADDER_N = (100, 150, 200, 300, 500, 700, 1000, 1500, 2000, 3000, 5000, 10000, 20000)
# The calls of the issue that asked for the shapes, as (shape, kind, n, K).
ISSUE_ROWS = (
    ("invoice", "off", 2000, 5),
    ("invoice", "off", 2000, 6),
    ("invoice", "late", 1000, 6),
    ("invoice", "late", 2000, 6),
    ("invoice", "off", 5000, 4),
    ("invoice", "off", 20000, 4),
    ("lognormal", "off", 1000, 5),
    ("lognormal", "off", 2000, 5),
    ("signed", "off", 500, 6),
    ("signed", "off", 1000, 6),
    ("wide", "off", 500, 6),
    ("wide", "off", 1000, 6),
    ("recurring", "natural", 2000, 6),
    ("recurring", "natural", 5000, 6),
    ("recurring", "natural", 20000, 5),
    ("recurring", "on", 5000, 4),
    ("large", "off", 1000, 5),
)
RECURRING_DISTINCT = 20
CREDIT_SHARE = 0.2
LARGE_AMOUNT = 20_000.00


def shape_cents(shape, rng):
    """One amount of `shape`, in whole cents (an int)."""
    if shape == "lognormal":  # currency units, median e^5 = 148.41
        return max(1, round(rng.lognormvariate(5.0, 1.5) * 100))
    if shape == "wide":  # 0.01 to 1,000,000.00
        return rng.randint(1, 100_000_000)
    if shape == "hundreds":  # 100.00 to 5,000.00 in hundreds
        return rng.randint(1, 50) * 10_000
    if shape == "dollars":  # 1.00 to 5,000.00 in whole units
        return rng.randint(1, 5000) * 100
    if shape == "quarters":  # 0.25 to 5,000.00 in quarters
        return rng.randint(1, 20000) * 25
    if shape == "tenths":  # 0.10 to 5,000.00 in tenths
        return rng.randint(1, 50000) * 10
    if shape == "pareto":  # 10.00 x Pareto(1.2), at most 10,000,000.00
        return min(1_000_000_000, round(1000 * rng.paretovariate(1.2)))
    if shape == "bimodal" and rng.random() < 0.5:  # 0.01 to 1.00
        return rng.randint(1, 100)
    if shape == "pettycash":  # 1.00 to 100.00, one in ten 10,000.00 to 100,000.00
        return rng.randint(1_000_000, 10_000_000) if rng.random() < 0.1 else rng.randint(100, 10_000)
    if shape == "roundmix" and rng.random() < 0.98:  # round hundreds, else invoice cents
        return rng.randint(1, 50) * 10_000
    cents = rng.randint(100, 500_000)  # invoices: 1.00 to 5,000.00
    if shape == "signed" and rng.random() < CREDIT_SHARE:
        return -cents  # a credit note
    return cents


def recurring_fees(n):
    """RECURRING_DISTINCT distinct invoice amounts, in cents."""
    rng = random.Random(f"recurring fees {n}")
    return rng.sample(range(100, 500_001), RECURRING_DISTINCT)


def shape_amounts(shape, n):
    """The n amounts of a shape in whole cents, the same on every run."""
    rng = random.Random(f"{shape} {n}")
    if shape == "recurring":
        fees = recurring_fees(n)
        return [rng.choice(fees) for _ in range(n)]
    if shape == "cancel":  # invoices and their credit notes, shuffled
        half = [shape_cents("invoice", rng) for _ in range(n // 2)]
        cents = half + [-c for c in half] + [shape_cents("invoice", rng) for _ in range(n % 2)]
        rng.shuffle(cents)
        return cents
    cents = [shape_cents(shape, rng) for _ in range(n)]
    if shape == "large":
        cents[rng.randrange(n)] = round(LARGE_AMOUNT * 100)
    if shape == "sorted":
        cents.sort()
    return cents


def fee_sums(n, k):
    """sums[j]: every total of j recurring fees (any fee any number of times),
    in cents; a superset of what j items of the list can add up to."""
    fees = recurring_fees(n)
    sums = [{0}]
    for _ in range(k):
        sums.append({s + fee for s in sums[-1] for fee in fees})
    return sums


def late_on_lattice(cents, k):
    """Plants K new amounts at every other position of the last 2K so that,
    on the cent lattice, they are the only combination of up to K items that
    reaches their total; returns (positions, target) or None where that
    cannot be shown (only the recurring amounts allow it: their sums are few)."""
    n = len(cents)
    sums = fee_sums(n, k)
    planted = list(range(n - 2 * k + 1, n, 2))
    rng = random.Random(f"late on the lattice {n} {k}")
    fees = set(recurring_fees(n))
    for _ in range(1000):
        new = rng.sample(range(100, 500_001), k)
        if fees & set(new):
            continue
        total = sum(new)
        # Any other combination holds a proper part of the planted items and
        # at most K minus its size fees: none of those may reach the total.
        clash = False
        for size in range(k):
            for part in itertools.combinations(new, size):
                rest = total - sum(part)
                if any(rest in sums[j] for j in range(1, k - size + 1)):
                    clash = True
                    break
            if clash:
                break
        if not clash:
            return planted, new
    return None


def shape_case(shape, kind, n, k):
    """A seeded call of `shape` and `kind` (see the module docstring), or None
    where the kind cannot be built for the shape."""
    base, sub_cent = shape.removesuffix(SUB_CENT), shape.endswith(SUB_CENT)
    cents = shape_amounts(base, n)
    amounts = [c / 100 for c in cents]
    if sub_cent:  # every amount a random part of a cent above its whole cents
        parts = random.Random(f"{shape} parts {n}")
        amounts = [(c + parts.random()) / 100 for c in cents]
    rng = random.Random(f"{shape} {kind} {n} {k}")
    expect = None
    if kind == "off":
        target = round(k * sum(amounts) / n, 2) + 0.005
        if sub_cent:
            expect = "any"  # off no lattice: whatever the order reaches first, or none
    elif kind == "on":
        if base == "recurring":  # a cent amount near K x the mean that no K fees make up
            if sub_cent:
                return None
            sums = fee_sums(n, k)
            total = round(k * sum(cents) / n)
            while any(total in sums[j] for j in range(1, k + 1)):
                total += 1
            target = total / 100
        elif sub_cent:  # a cent beyond the largest total of up to K items
            target = sum(sorted((a for a in amounts if a > 0), reverse=True)[:k]) + 0.01
        else:  # one cent beyond the largest total of up to K items
            target = (sum(sorted((c for c in cents if c > 0), reverse=True)[:k]) + 1) / 100
    elif kind == "missing":  # K - 1 items of the list and one that is not in it
        items = rng.sample(range(n), k - 1)
        extra = shape_cents("invoice" if base in ("recurring", "large", "pettycash") else base, rng)
        if sub_cent:
            target = fold([amounts[i] for i in sorted(items)] + [extra / 100])
        else:
            target = (sum(cents[i] for i in items) + extra) / 100
        expect = "any"
    elif kind == "late":  # only the K planted items together reach the half cent
        planted = list(range(n - 2 * k + 1, n, 2))
        for i in planted:
            amounts[i] += 0.005 / k
        target = fold(amounts[i] for i in planted)
        expect = "any" if sub_cent else planted  # with no lattice, others may reach it first
    elif kind == "late-on":
        if base != "recurring" or sub_cent:
            return None
        found = late_on_lattice(cents, k)
        if found is None:
            return None
        planted, new = found
        for i, c in zip(planted, new):
            amounts[i] = c / 100
        target = fold(amounts[i] for i in planted)
        expect = planted
    else:  # natural: the total of K random items
        target = fold(amounts[i] for i in sorted(rng.sample(range(n), k)))
        expect = "match"
    return amounts_case(f"{shape} n={n} K={k} {kind}", amounts, target, k, expect, guarded=True)


def shape_cases(shapes, kinds, sizes):
    out = []
    for n, k in sizes:
        for shape in shapes:
            for kind in kinds:
                case = shape_case(shape, kind, n, k)
                if case is not None:
                    out.append(case)
    return out


def issue_cases():
    return [shape_case(shape, kind, n, k) for shape, kind, n, k in ISSUE_ROWS]


def known_seconds(case):
    """What the exhaustive search is known (or estimated) to take on `case`."""
    n, work = case["n"], case["work"]
    for k in range(1, 8):
        if covered(n, k) == work and (n, k) in KNOWN_SECONDS:
            return KNOWN_SECONDS[(n, k)]
    return work / FALLBACK_RATE


# ---------------------------------------------------------------- checks and memory


def same_answer(a, b):
    """Equal ids, and values equal bit for bit (so -0.0 differs from 0.0)."""

    def bits(values):
        return None if values is None else [struct.pack("<d", v) for v in values]

    return a[0] == b[0] and bits(a[1]) == bits(b[1])


def answer_problem(case, result):
    """None when `result` is what the case expects, else why not."""
    expect = case["expect"]
    if expect is None and result != (None, None):
        return f"expected no match, got ids {result[0]}"
    if expect == "match" and result == (None, None):
        return "expected a match, got none"
    if isinstance(expect, list) and result[0] != expect:
        return f"expected ids {expect}, got {result[0]}"
    if case.get("guarded") and result != (None, None):
        return combination_problem(case, result)
    return None


def combination_problem(case, result):
    """None when `result` is a passing combination of the case's items (ids
    are positions there), else what is wrong with it."""
    ids, values = result
    nums = case["nums"]
    if not 1 <= len(ids) <= case["k"] or any(a >= b for a, b in zip(ids, ids[1:])) or ids[-1] >= len(nums):
        return f"ids {ids} are not a combination of at most {case['k']} positions"
    if not same_answer((ids, [nums[i][0] for i in ids]), (ids, values)):
        return f"values {values} are not the items' values"
    if not abs(fold(values) - case["target"]) < TOL:
        return f"ids {ids} do not add up to the target"
    return None


def status_kib(pid="self"):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon"):
                fields[key] = int(rest.split()[0])
    return fields


def reset_high_water_mark():
    """Resets VmHWM to the current VmRSS; False where that is not allowed."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


CLEAR_REFS = sys.platform.startswith("linux") and reset_high_water_mark()


def _malloc_trim():
    """glibc's malloc_trim(0), or None where there is none."""
    try:
        import ctypes

        trim = ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):
        return None
    trim.argtypes = [ctypes.c_size_t]
    return lambda: trim(0)


MALLOC_TRIM = _malloc_trim()


def settle_allocator():
    """Hands the C library's free blocks back to the system, where it can.

    The C library keeps freed blocks for reuse, and how much depends on what
    the process allocated before (glibc raises its threshold for mapping
    large blocks as they are freed): the anonymous memory after a call that
    freed everything still holds them. "kept" is measured after this on
    both sides, so that it is what the call itself holds on to."""
    if MALLOC_TRIM is not None:
        MALLOC_TRIM()


def first_call(f, case):
    """One call, in this process: (result, seconds, peak MiB, kept MiB)."""
    nums, target, k = case["nums"], case["target"], case["k"]
    gc.collect()
    settle_allocator()
    reset_high_water_mark()
    before = status_kib()
    start = time.perf_counter()
    result = f(nums, target, k, False)
    seconds = time.perf_counter() - start
    after = status_kib()
    settle_allocator()
    kept = status_kib()["RssAnon"] - before["RssAnon"]
    return result, seconds, (after["VmHWM"] - before["VmRSS"]) / 1024, kept / 1024


def call_in_child(f, case, timeout):
    """One call in a forked child, ended after `timeout` seconds.

    Returns (result or None if it did not finish, seconds, peak MiB, kept MiB
    or None). A fresh child's high-water mark starts at its size when forked,
    so the peak is measured without clear_refs too."""
    sys.stdout.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: report the size before the call, then the outcome
        try:
            os.close(read_end)
            gc.collect()
            settle_allocator()
            reset_high_water_mark()
            before = status_kib()
            os.write(write_end, f"{before['VmRSS']} {before['RssAnon']}\n".encode())
            start = time.perf_counter()
            result = f(case["nums"], case["target"], case["k"], False)
            seconds = time.perf_counter() - start
            after = status_kib()
            settle_allocator()
            data = pickle.dumps((result, seconds, after["VmHWM"], status_kib()["RssAnon"]))
            with os.fdopen(write_end, "wb") as out:
                out.write(data)
        finally:
            os._exit(0)
    os.close(write_end)
    start = time.perf_counter()
    deadline = start + timeout
    data = b""
    finished = False
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while True:
            left = deadline - time.perf_counter()
            if left <= 0 or not select.select([pipe], [], [], None if math.isinf(left) else left)[0]:
                break
            chunk = pipe.read(1 << 16)
            if not chunk:
                finished = True
                break
            data += chunk
    before_text, _, payload = data.partition(b"\n")
    before, before_anon = (int(x) for x in before_text.split()) if before_text else (None, None)
    if not finished:
        try:
            peak_kib = status_kib(pid)["VmHWM"]
        except (OSError, KeyError):  # it ended just now
            peak_kib = None
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        peak = None if before is None or peak_kib is None else (peak_kib - before) / 1024
        return None, time.perf_counter() - start, peak, None
    _, status = os.waitpid(pid, 0)
    if not payload:
        raise RuntimeError(f"{case['name']}: the child ended without a result (wait status {status})")
    result, seconds, hwm, anon = pickle.loads(payload)
    return result, seconds, (hwm - before) / 1024, (anon - before_anon) / 1024


def measured_call(f, case):
    if CLEAR_REFS:
        return first_call(f, case)
    # Without clear_refs the peak is taken in a child; the result of this
    # process's own call is the one checked and timed.
    _, _, peak, kept = call_in_child(f, case, float("inf"))
    result, seconds, _, _ = first_call(f, case)
    return result, seconds, peak, kept


# ---------------------------------------------------------------- comparison


def batch_seconds(f, case, number):
    nums, target, k = case["nums"], case["target"], case["k"]
    start = time.perf_counter()
    for _ in range(number):
        f(nums, target, k, False)
    return (time.perf_counter() - start) / number


def compare_case(case, builds, args, timeout=None):
    """Runs `case` on ("baseline", f) and ("build", f); returns a row dict.

    Timing as the module docstring describes. `timeout` (seconds) runs a
    build-only case in a child and ends it there. A shape case (guarded)
    makes each build's first call in a child, ended after --call-timeout
    seconds: a build stopped there is not called again ("stopped")."""
    row = dict(
        name=case["name"],
        n=case["n"],
        problem=None,
        note=None,
        single=set(),
        skipped=False,
        finished=True,
        stopped=set(),
    )
    guarded = case.get("guarded", False)
    skip_baseline = not guarded and known_seconds(case) > args.skip_baseline_over
    sides = [(label, f) for label, f in builds if not (skip_baseline and label == "baseline")]
    row["skipped"] = skip_baseline
    results = {}
    best = {}
    numbers = {}
    for label, f in sides:
        if guarded:
            result, seconds, peak, kept = call_in_child(f, case, args.call_timeout)
            if result is None:
                row["stopped"].add(label)
                row["finished"] = row["finished"] and label != "build"
                seconds = None
        elif skip_baseline:
            result, seconds, peak, kept = call_in_child(f, case, timeout if timeout is not None else args.timeout)
            if result is None:
                row["finished"] = False
                row["note"] = f"still running after {seconds:.0f} s, ended"
                seconds = None
        else:
            result, seconds, peak, kept = measured_call(f, case)
        if result is not None:
            results[label] = result
        best[label] = seconds
        if skip_baseline or label in row["stopped"] or seconds > args.single_shot_over:
            row["single"].add(label)
        else:
            numbers[label] = max(1, min(100_000, math.ceil(MIN_SAMPLE_SECONDS / max(seconds, 1e-9))))
        row[f"{label}_peak"] = peak
        row[f"{label}_kept"] = kept
        if result is not None and row["problem"] is None:
            row["problem"] = answer_problem(case, result)
    if len(results) == 2 and row["problem"] is None and not same_answer(results["baseline"], results["build"]):
        row["problem"] = f"answers differ: baseline {results['baseline']}, build {results['build']}"
    timed = [(label, f) for label, f in sides if label not in row["single"]]
    start = time.perf_counter()
    round_ = 0
    while (
        row["problem"] is None
        and timed
        and round_ < MAX_ROUNDS
        and (round_ < args.repeat - 1 or time.perf_counter() - start < args.min_case_seconds)
    ):
        for label, f in timed if round_ % 2 else timed[::-1]:
            best[label] = min(best[label], batch_seconds(f, case, numbers[label]))
        round_ += 1
    row["baseline"] = best.get("baseline")
    row["build"] = best.get("build")
    return row


def seconds_text(row, label, width=12):
    value = row.get(label)
    if label in row.get("stopped", ()):
        return f"{'stopped':>{width - 1}} "
    if value is None:
        return f"{'-':>{width}}"
    mark = "*" if label in row["single"] else " "
    return f"{value:{width - 1}.6f}{mark}"


def mib_text(value, width=9):
    return f"{'-':>{width}}" if value is None else f"{value:{width}.1f}"


def speed_up(row):
    if row["baseline"] is None or row["build"] is None or not row["finished"]:
        return None
    return row["baseline"] / row["build"]


def ratio_text(ratio, width=10):
    if ratio is None:
        return f"{'-':>{width}}"
    return f"{ratio:{width - 1}.2f}x" if ratio < 100 else f"{ratio:{width - 1}.0f}x"


COMPARE_HEADER = f"{'case':36} {'baseline s':>12} {'build s':>12} {'speed-up':>10} {'peak MiB':>9} {'kept MiB':>9}"


def compare_line(row):
    """The row's figures, and its notes (printed after them)."""
    figures = (
        f"{row['name']:36} {seconds_text(row, 'baseline')} {seconds_text(row, 'build')} "
        f"{ratio_text(speed_up(row))} {mib_text(row.get('build_peak'))} "
        f"{mib_text(row.get('build_kept'))}"
    )
    notes = "  (baseline not run)" if row["skipped"] else ""
    if row.get("stopped"):
        notes += f"  ({', '.join(sorted(row['stopped']))} stopped after the call timeout)"
    if row["note"]:
        notes += f"  ({row['note']})"
    if row["problem"]:
        notes += f"  !! {row['problem']}"
    return figures, notes


def run_comparison(selected, builds, args):
    print(f"baseline: {args.baseline}\nbuild:    {args.build or installed_dir() + ' (installed)'}")
    print("seconds per call, fastest of the rounds; *: one call only; speed-up = baseline / build;")
    print("peak/kept MiB: resident memory the build's call added at its peak / kept after it")
    print(COMPARE_HEADER)
    problems = 0
    ratios = []
    for case in selected:
        row = compare_case(case, builds, args)
        print("".join(compare_line(row)), flush=True)
        problems += row["problem"] is not None
        if speed_up(row) is not None:
            ratios.append((speed_up(row), case["name"]))
    if len(ratios) > 1:
        lowest = min(ratios)
        below = sum(ratio < 0.95 for ratio, _ in ratios)
        mean = math.exp(sum(math.log(ratio) for ratio, _ in ratios) / len(ratios))
        print(
            f"speed-up over {len(ratios)} cases: geometric mean {mean:.2f}x, lowest {lowest[0]:.2f}x "
            f"({lowest[1]}), {below} below 0.95x"
        )
    return 1 if problems else 0


# ---------------------------------------------------------------- acceptance


def acceptance_rows(quick):
    """(case, required speed-up or None, what the row checks)."""
    rows = []
    for n, k, need in (
        (100, 5, 15),
        (100, 6, 40),
        (200, 5, 40),
        (300, 5, 120),
        (1000, 4, 25),
        (200, 6, 200),
        (300, 6, 250),
        (1000, 5, 300),
    ):
        rows.append((invoice_case("nomatch", n, k), need, f">= {need}x"))
    rows.append((invoice_case("nomatch", 1000, 6), None, "finishes"))
    for n, k in ((100, 6), (200, 5), (300, 5), (1000, 4)):
        rows.append((invoice_case("reach", n, k), 1000, ">= 1000x"))
    for n, k in ((100, 5), (300, 5), (1000, 4), (1000, 5)):
        rows.append((invoice_case("early", n, k), 0.95, ">= 0.95x"))
    for case in cases(quick) + conversion_cases():
        rows.append((case, 0.95, ">= 0.95x"))
    # The memory probes: the largest n with the sizes where a tail index of
    # all pairs would be largest; only their memory is checked.
    for kind, k in (("nomatch", 4), ("reach", 6)):
        case = invoice_case(kind, 10_000, k)
        case["name"] = f"memory n=10000 K={k} {kind}"
        rows.append((case, "memory", f"<= {MEMORY_LIMIT_MIB:.0f} MiB"))
    return rows


def run_acceptance(builds, args):
    print(f"acceptance: baseline {args.baseline}, build {args.build or installed_dir() + ' (installed)'}")
    print(
        f"every row with n <= 10,000 also needs peak <= {MEMORY_LIMIT_MIB:.0f} MiB and kept <= "
        f"{KEPT_LIMIT_MIB:.0f} MiB (given back); *: one call only"
    )
    print(f"{COMPARE_HEADER} {'required':>10}  verdict")
    failures = 0
    for case, need, text in acceptance_rows(args.quick):
        if args.only and args.only not in case["name"]:
            continue
        timeout = args.memory_probe_seconds if need == "memory" else None
        # A required ratio near 1 is within the noise of short runs: give those rows longer.
        row_args = argparse.Namespace(**vars(args))
        if need == 0.95:
            row_args.min_case_seconds = max(args.min_case_seconds, NEAR_ONE_CASE_SECONDS)
        row = compare_case(case, builds, row_args, timeout)
        reasons = []
        ratio = speed_up(row)
        if row["problem"]:
            reasons.append(row["problem"])
        elif not row["finished"] and need != "memory":
            reasons.append("did not finish")
        elif isinstance(need, float | int) and (ratio is None or ratio < need):
            reasons.append("speed-up below the requirement")
        if case["n"] <= 10_000:
            peak, kept = row.get("build_peak"), row.get("build_kept")
            if peak is None or peak > MEMORY_LIMIT_MIB:
                reasons.append("peak memory over the limit" if peak is not None else "peak not measured")
            if row["finished"] and (kept is None or kept > KEPT_LIMIT_MIB):
                reasons.append("memory not given back")
        if need == "memory" and not row["finished"]:
            row["note"] += "; the peak is that of its first seconds"
        verdict = "PASS" if not reasons else "FAIL: " + "; ".join(reasons)
        failures += bool(reasons)
        figures, notes = compare_line(row)
        print(f"{figures} {text:>10}  {verdict}{notes}", flush=True)
    print("acceptance:", "PASS" if failures == 0 else f"FAIL ({failures} rows)")
    return 1 if failures else 0


# ---------------------------------------------------------------- one build


def run_case(find_match, case, repeat):
    nums, target, k = case["nums"], case["target"], case["k"]
    result = find_match(nums, target, k, False)
    problem = answer_problem(case, result)
    assert problem is None, (case["name"], problem)
    native = median_time(lambda: find_match(nums, target, k, False), repeat)

    budget = case["python_budget"]
    if budget is None or (case["covered"] is not None and case["covered"] <= budget):
        py_result, tried = python_reference(nums, target, k)
        assert py_result == result, (case["name"], py_result, result)
        python = median_time(lambda: python_reference(nums, target, k), max(1, min(repeat, 3)))
        estimated = False
    else:
        _, tried = python_reference(nums, target, k, budget)
        per = median_time(lambda: python_reference(nums, target, k, budget), max(1, min(repeat, 3))) / tried
        python = per * case["covered"]
        estimated = True
    return native, python, estimated


def conversion(find_match, repeat):
    """ns per pair to convert 10^6 (float, int) tuples: combos=0 does conversion only."""
    full, below = conversion_cases()
    nums, small = full["nums"], below["nums"]
    per = 1e9 / len(nums)
    floor = median_time(lambda: tuple(nums), repeat) * per
    comprehension = median_time(lambda: [(float(v), operator.index(i)) for v, i in nums], repeat) * per
    native = median_time(lambda: find_match(nums, 0.0, 0, False), repeat) * per
    native_small = median_time(lambda: find_match(small, 0.0, 0, False), repeat) * per
    print()
    print("conversion of 10^6 (float, int) pairs, ns per pair")
    print(f"  tuple(nums) (floor)                        {floor:8.1f}")
    print(f"  [(float(v), operator.index(i)) ...]        {comprehension:8.1f}")
    print(f"  find_match(nums, 0.0, 0, False)            {native:8.1f}")
    print(f"  find_match, ids below 2^16                 {native_small:8.1f}")


def run_single(find_match, groups, args):
    if "existing" in groups:
        print(f"{'case':34} {'seconds':>10} {'G comb/s':>10} {'python s':>11} {'ratio':>9} {'peak MiB':>9}")
        for case in cases(args.quick):
            if args.only and args.only not in case["name"]:
                continue
            native, python, estimated = run_case(find_match, case, args.repeat)
            peak = measured_call(find_match, case)[2]
            rate = f"{case['covered'] / native / 1e9:10.2f}" if case["covered"] else f"{'-':>10}"
            mark = "~" if estimated else " "
            print(f"{case['name']:34} {native:10.6f} {rate} {mark}{python:10.3f} {python / native:9.0f} {peak:9.1f}")
    if "invoice" in groups:
        if "existing" in groups:
            print()
        print("invoice cases: median seconds; G comb/s counts the combinations the exhaustive order covers")
        print(f"{'case':34} {'seconds':>10} {'G comb/s':>10} {'peak MiB':>9} {'kept MiB':>9}")
        for case in invoice_cases(args.n, args.k, args.kinds):
            if args.only and args.only not in case["name"]:
                continue
            result, first, peak, kept = measured_call(find_match, case)
            problem = answer_problem(case, result)
            assert problem is None, (case["name"], problem)
            repeat = 1 if first > args.single_shot_over else args.repeat
            native = (
                first
                if repeat == 1
                else median_time(lambda case=case: find_match(case["nums"], case["target"], case["k"], False), repeat)
            )
            print(
                f"{case['name']:34} {native:10.6f} {case['work'] / native / 1e9:10.2f} {peak:9.1f} {kept:9.1f}",
                flush=True,
            )
    if "existing" in groups and not args.no_conversion and not args.only:
        conversion(find_match, args.repeat)
    return 0


def shape_call(find_match, case, args, timeout):
    """The first call in a child (ended after `timeout` s), then, if it took
    at most --single-shot-over seconds, --repeat - 1 more in this process:
    (result or None if stopped, fastest seconds, single shot?, peak MiB, kept MiB)."""
    result, seconds, peak, kept = call_in_child(find_match, case, timeout)
    if result is None:
        return None, seconds, True, peak, kept
    single = seconds > args.single_shot_over
    if not single:
        for _ in range(args.repeat - 1):
            seconds = min(seconds, batch_seconds(find_match, case, 1))
    return result, seconds, single, peak, kept


def result_text(result):
    return "no match" if result == (None, None) else f"size {len(result[0])}, last position {result[0][-1]}"


SHAPE_HEADER = f"{'case':34} {'seconds':>10} {'peak MiB':>9} {'kept MiB':>9}  answer"


def shape_line(case, result, seconds, single, peak, kept, timeout):
    if result is None:
        time_text = f"{'> ' + format(timeout, 'g') + ' s':>10}"
        answer = "stopped" + ("" if peak is None else " (peak so far)")
    else:
        time_text = f"{seconds:9.6f}{'*' if single else ' '}"
        problem = answer_problem(case, result)
        answer = result_text(result) + ("" if problem is None else f"  !! {problem}")
    return f"{case['name']:34} {time_text} {mib_text(peak)} {mib_text(kept)}  {answer}"


def run_shapes(find_match, selected, args):
    print(
        f"seconds: fastest of {args.repeat} calls (*: one call, over {args.single_shot_over:g} s); "
        f"calls over {args.call_timeout:g} s are stopped"
    )
    print("peak/kept MiB: resident memory the call added at its peak / kept after it (first call, in a child)")
    print(SHAPE_HEADER)
    problems = 0
    for case in selected:
        result, seconds, single, peak, kept = shape_call(find_match, case, args, args.call_timeout)
        problems += result is not None and answer_problem(case, result) is not None
        print(shape_line(case, result, seconds, single, peak, kept, args.call_timeout), flush=True)
    return 1 if problems else 0


def run_ladder(find_match, args):
    """For each shape, kind and K of --ladder: the calls at growing n
    (LADDER_N, up to --ladder-max-n), until one takes more than
    --ladder-limit seconds (fastest of --repeat); the largest n below it."""
    limit = args.ladder_limit
    timeout = 3 * limit  # long enough to tell a call over the limit from one under it
    print(
        f"ladder: n grows until a call takes over {limit:g} s (fastest of {args.repeat}; stopped after {timeout:g} s)"
    )
    print(SHAPE_HEADER)
    summary = []
    problems = 0
    for k in args.ladder:
        for shape in args.shapes:
            for kind in args.shape_kinds:
                largest = None
                over = None
                for n in LADDER_N:
                    if n > args.ladder_max_n:
                        break
                    case = shape_case(shape, kind, n, k)
                    if case is None:
                        break
                    result, seconds, single, peak, kept = shape_call(find_match, case, args, timeout)
                    problems += result is not None and answer_problem(case, result) is not None
                    print(shape_line(case, result, seconds, single, peak, kept, timeout), flush=True)
                    if result is None or seconds > limit:
                        over = (n, "stopped" if result is None else f"{seconds:.2f} s")
                        break
                    largest = n
                if largest is not None or over is not None:
                    summary.append((shape, kind, k, largest, over))
    print()
    print(f"largest n under {limit:g} s (ladder {', '.join(map(str, LADDER_N))})")
    print(f"{'shape':10} {'kind':8} {'K':>2} {'largest n':>10}  first over")
    for shape, kind, k, largest, over in summary:
        over_text = "none up to the top of the ladder" if over is None else f"n={over[0]} ({over[1]})"
        print(f"{shape:10} {kind:8} {k:>2} {largest if largest is not None else '-':>10}  {over_text}")
    return 1 if problems else 0


def size_pairs(text):
    pairs = []
    for item in (x for x in text.split(",") if x):
        n, _, k = item.partition(":")
        pairs.append((int(n), int(k)))
    return pairs


# ---------------------------------------------------------------- main


def int_list(text):
    return [int(x) for x in text.split(",") if x]


def name_list(allowed):
    def parse(text):
        names = [x for x in text.split(",") if x]
        for name in names:
            if name not in allowed:
                raise argparse.ArgumentTypeError(f"{name!r} is not one of {', '.join(allowed)}")
        return names

    return parse


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=__doc__.split("\nCases (")[0].split("\n", 1)[1],
    )
    parser.add_argument("--repeat", type=int, default=5, help="runs (one build) or rounds (comparison) per case")
    parser.add_argument("--quick", action="store_true", help="shorter Python reference runs")
    parser.add_argument("--no-conversion", action="store_true")
    parser.add_argument(
        "--cases",
        type=name_list(("existing", "invoice", "calls", "shapes", "issue")),
        default=["existing"],
        help="case groups, comma-separated: existing, invoice, calls, shapes, issue (calls: with "
        "--baseline only; default: existing)",
    )
    parser.add_argument("--n", type=int_list, default=list(INVOICE_N), help="invoice sizes n (default: all)")
    parser.add_argument("--k", type=int_list, default=list(INVOICE_K), help="invoice sizes K (default: all)")
    parser.add_argument(
        "--kinds",
        type=name_list(INVOICE_KINDS),
        default=list(INVOICE_KINDS),
        help="invoice kinds: nomatch, late, early, reach (default: all)",
    )
    parser.add_argument(
        "--shapes",
        type=name_list(ALL_SHAPES),
        default=list(SHAPES),
        help="amount shapes: " + ", ".join(SHAPES + MORE_SHAPES) + ", each also with -sub (a random sub-cent part "
        "on every amount; default: " + ", ".join(SHAPES) + ")",
    )
    parser.add_argument(
        "--shape-kinds",
        type=name_list(SHAPE_KINDS),
        default=list(SHAPE_KINDS),
        help="shape kinds: " + ", ".join(SHAPE_KINDS) + " (default: all)",
    )
    parser.add_argument(
        "--sizes",
        type=size_pairs,
        default=list(SHAPE_SIZES),
        metavar="N:K,...",
        help="shape sizes (default: " + ",".join(f"{n}:{k}" for n, k in SHAPE_SIZES) + ")",
    )
    parser.add_argument(
        "--call-timeout",
        type=float,
        default=30.0,
        metavar="S",
        help="shapes: end a call (made in a child process) after S seconds",
    )
    parser.add_argument(
        "--ladder",
        type=int_list,
        metavar="K,...",
        help="shapes, one build: for these K, the largest n on the ladder whose calls stay under --ladder-limit",
    )
    parser.add_argument(
        "--ladder-limit",
        type=float,
        default=1.0,
        metavar="S",
        help="the ladder's time limit per call (calls are stopped after 3 x S)",
    )
    parser.add_argument("--ladder-max-n", type=int, default=5000, metavar="N", help="the top of the ladder")
    parser.add_argument("--only", default="", help="only the cases whose name holds this text")
    parser.add_argument("--build", metavar="DIR", help="the build under test (default: the installed corvant)")
    parser.add_argument("--baseline", metavar="DIR", help="compare with the build in DIR")
    parser.add_argument(
        "--single-shot-over",
        type=float,
        default=10.0,
        metavar="S",
        help="call a build only once on a case whose first call took over S seconds",
    )
    parser.add_argument(
        "--skip-baseline-over",
        type=float,
        default=600.0,
        metavar="S",
        help="do not run the baseline where its known cost exceeds S seconds",
    )
    parser.add_argument(
        "--min-case-seconds",
        type=float,
        default=1.0,
        metavar="S",
        help="comparison: keep adding rounds (up to 1000) until a case has taken S seconds",
    )
    parser.add_argument(
        "--timeout", type=float, default=1800.0, metavar="S", help="end a build-only call after S seconds"
    )
    parser.add_argument(
        "--memory-probe-seconds",
        type=float,
        default=60.0,
        metavar="S",
        help="acceptance: end a memory probe after S seconds and take its peak so far",
    )
    parser.add_argument("--acceptance", action="store_true", help="run the acceptance list (needs --baseline)")
    args = parser.parse_args()
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")

    seen = []
    build = load(args.build or installed_dir(), seen)
    if args.acceptance:
        if not args.baseline:
            parser.error("--acceptance needs --baseline DIR")
        builds = [("baseline", load(args.baseline, seen)), ("build", build)]
        return run_acceptance(builds, args)
    if args.baseline:
        builds = [("baseline", load(args.baseline, seen)), ("build", build)]
        selected = []
        if "existing" in args.cases:
            selected += cases(args.quick) + ([] if args.no_conversion else conversion_cases())
        if "invoice" in args.cases:
            selected += invoice_cases(args.n, args.k, args.kinds)
        if "calls" in args.cases:
            selected += call_cases()
        selected += selected_shape_cases(args)
        selected = [case for case in selected if args.only in case["name"]]
        return run_comparison(selected, builds, args)
    if "calls" in args.cases:
        parser.error("--cases calls needs --baseline DIR")
    if args.ladder:
        return run_ladder(build, args)
    status = 0
    if "existing" in args.cases or "invoice" in args.cases:
        status = run_single(build, args.cases, args)
    shaped = [case for case in selected_shape_cases(args) if args.only in case["name"]]
    if shaped:
        status = max(status, run_shapes(build, shaped, args))
    return status


def selected_shape_cases(args):
    out = issue_cases() if "issue" in args.cases else []
    if "shapes" in args.cases:
        out += shape_cases(args.shapes, args.shape_kinds, args.sizes)
    return out


if __name__ == "__main__":
    sys.exit(main())
