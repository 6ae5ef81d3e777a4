"""Measurement: batches timed with perf_counter_ns, medians over interleaved repeats."""

from __future__ import annotations

import gc
import statistics
import time
from dataclasses import dataclass
from typing import Any, Callable

CLOCK = time.perf_counter_ns


@dataclass(frozen=True)
class Settings:
    """How long one batch runs and how many batches make a figure."""

    batch_ns: int  # a batch of calls runs at least this long
    repeats: int  # batches per figure (the median is reported)
    warmups: int  # untimed batches before the first timed one
    block_repeats: int  # samples of whole-workload benchmarks (handler)
    import_repeats: int  # fresh interpreters per import figure

    @classmethod
    def full(cls) -> Settings:
        return cls(batch_ns=5_000_000, repeats=61, warmups=3, block_repeats=21, import_repeats=31)

    @classmethod
    def quick(cls) -> Settings:
        return cls(batch_ns=2_000_000, repeats=15, warmups=1, block_repeats=5, import_repeats=5)


@dataclass
class Figure:
    """The samples of one measured thing, in one unit per call."""

    samples: list[float]

    @property
    def median(self) -> float:
        return statistics.median(self.samples)

    @property
    def spread(self) -> float:
        """Interquartile range relative to the median (0.05 = 5 %)."""
        if len(self.samples) < 4:
            return (max(self.samples) - min(self.samples)) / self.median if self.median else 0.0
        q1, _, q3 = statistics.quantiles(self.samples, n=4)
        return (q3 - q1) / self.median if self.median else 0.0


class Statement:
    """One statement (or block of lines) compiled into a timing loop over local variables, like timeit."""

    def __init__(self, stmt: str, env: dict[str, Any] | None = None) -> None:
        self.stmt = stmt
        self.env = dict(env or {})
        names = list(self.env)
        params = "".join(f", {name}" for name in names)
        body = "".join(f"        {line}\n" for line in stmt.splitlines())
        source = (
            f"def _loop(_n, _clock{params}):\n"
            f"    _it = range(_n)\n"
            f"    _t0 = _clock()\n"
            f"    for _ in _it:\n"
            f"{body}"
            f"    return _clock() - _t0\n"
        )
        namespace: dict[str, Any] = {}
        exec(compile(source, f"<bench: {stmt}>", "exec"), namespace)
        self._loop = namespace["_loop"]
        self._args = tuple(self.env.values())

    def run(self, n: int) -> int:
        """Runs the statement n times; returns the elapsed nanoseconds."""
        return self._loop(n, CLOCK, *self._args)

    def calibrate(self, batch_ns: int) -> int:
        """The number of calls whose batch takes at least batch_ns."""
        n = 1
        while True:
            elapsed = self.run(n)
            if elapsed >= batch_ns or n >= 50_000_000:
                return n
            # Aim a little above the target; at most 10x growth per step.
            n = max(n + 1, min(n * 10, int(n * 1.2 * batch_ns / max(elapsed, 1))))


_EMPTY = Statement("pass")


@dataclass
class Comparison:
    """A path and its baseline: their figures, and the ratios of the paired samples."""

    case: Figure
    base: Figure
    ratios: Figure  # case / base of each repeat; its median is the reported ratio


def _paired(case_samples: list[float], base_samples: list[float]) -> Comparison:
    ratios = [c / b for c, b in zip(case_samples, base_samples) if b > 0]
    return Comparison(Figure(case_samples), Figure(base_samples), Figure(ratios or [float("nan")]))


def compare_statements(case: Statement, base: Statement, settings: Settings) -> Comparison:
    """ns per call of `case` and of `base`, each net of the bare loop's cost per iteration.

    The two statements and the bare loop are timed back to back within every
    repeat, so a slow phase of the machine affects the pair alike; the ratio is
    the median of the per-repeat ratios.
    """
    was_enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        n_case = case.calibrate(settings.batch_ns)
        n_base = base.calibrate(settings.batch_ns)
        n_empty = _EMPTY.calibrate(settings.batch_ns)
        for _ in range(settings.warmups):
            case.run(n_case)
            base.run(n_base)
        case_samples, base_samples, empty_samples = [], [], []
        for i in range(settings.repeats):
            order = ((case, n_case, case_samples), (base, n_base, base_samples))
            for stmt, n, out in order if i % 2 == 0 else reversed(order):
                out.append(stmt.run(n) / n)
            empty_samples.append(_EMPTY.run(n_empty) / n_empty)
            gc.collect()
    finally:
        if was_enabled:
            gc.enable()
    loop = statistics.median(empty_samples)
    return _paired([s - loop for s in case_samples], [s - loop for s in base_samples])


def compare_blocks(
    case: Callable[[], float], base: Callable[[], float], repeats: int, warmups: int = 1
) -> Comparison:
    """Samples of two self-timing workloads, interleaved; each returns its own figure."""
    for _ in range(warmups):
        case()
        base()
    case_samples, base_samples = [], []
    for i in range(repeats):
        if i % 2 == 0:
            case_samples.append(case())
            base_samples.append(base())
        else:
            base_samples.append(base())
            case_samples.append(case())
    return _paired(case_samples, base_samples)


def compare_samples(case_samples: list[float], base_samples: list[float]) -> Comparison:
    """A comparison of samples taken elsewhere, paired in the order they were taken."""
    return _paired(case_samples, base_samples)


def timed(fn: Callable[[], Any]) -> int:
    """Nanoseconds of one call of fn, with the cyclic collector paused."""
    was_enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        t0 = CLOCK()
        fn()
        return CLOCK() - t0
    finally:
        if was_enabled:
            gc.enable()
