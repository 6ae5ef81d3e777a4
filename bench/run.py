"""Benchmarks of vorn_plugin: every hot path beside its baseline, measured in the same run.

    python bench/run.py [--quick] [--only KEY ...] [--instructions] [--list]

Prints one Markdown table of medians (ns per call after warm-up), baselines,
ratios and targets, then the memory figures. --instructions adds the ratio of
instruction counts under callgrind (bench/instructions.py). scripts/bench.sh runs it on the
package installed in .venv; VORN_PLUGIN_BUILD=<build dir> runs it on a build
directory instead.
"""

from __future__ import annotations

import argparse
import datetime
import os
import platform
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import fixtures as fx  # noqa: E402

fx.setup_path()

import import_cost  # noqa: E402
import instructions  # noqa: E402
import memory  # noqa: E402
from paths import CASES, Blocks, Case  # noqa: E402
from timing import Comparison, Figure, Settings, compare_blocks, compare_samples, compare_statements  # noqa: E402

IMPORT_KEY = "import"
MEMORY_KEY = "memory"


@dataclass
class Row:
    key: str
    path: str
    baseline: str
    target: float | None
    unit: str
    result: Comparison | None = None
    error: str | None = None
    # Instructions of the path and of its baseline per unit, or why there are none.
    ir: tuple[float, float] | str | None = None
    target_ir: bool = False  # the target bounds the instruction-count ratio

    @property
    def ir_ratio(self) -> float | None:
        if not isinstance(self.ir, tuple) or self.ir[1] <= 0:
            return None
        return self.ir[0] / self.ir[1]

    @property
    def ratio(self) -> float | None:
        return None if self.result is None else self.result.ratios.median


def machine_facts() -> list[str]:
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    import pydantic

    try:
        import vorn_plugin

        directory = Path(vorn_plugin.__file__).resolve().parent.parent
        extension = ", ".join(str(p) for p in sorted(directory.glob("vorn_plugin*.so"))) or str(directory)
    except Exception as exc:  # reported, and every row will say why it is missing
        extension = f"not importable ({type(exc).__name__}: {exc})"
    load = os.getloadavg() if hasattr(os, "getloadavg") else ("?",) * 3
    return [
        f"date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"machine: nproc {len(os.sched_getaffinity(0))}, CPU {cpu}, {platform.machine()}, "
        f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}",
        f"python {platform.python_version()}, pydantic {pydantic.VERSION}",
        f"extension: {extension}",
    ]


def fmt_value(value: float, unit: str) -> str:
    if unit == "ms":
        return f"{value / 1e6:,.2f} ms"
    return f"{value:,.0f} {unit}"


def fmt_figure(figure: Figure | None, unit: str) -> str:
    if figure is None:
        return "–"
    return f"{fmt_value(figure.median, unit)} ±{figure.spread * 100:.0f}%"


def fmt_ir(ir: tuple[float, float] | str | None) -> str:
    if ir is None:
        return "–"
    if isinstance(ir, str):
        return "failed"
    case, base = ir
    return f"{case / base:.2f}" if base > 0 else "–"


def verdict(row: Row) -> str:
    if row.target is None:
        return "reference"
    ratio = row.ir_ratio if row.target_ir else row.ratio
    if ratio is None:
        return "needs --instructions" if row.target_ir and row.ir is None else "?"
    return "met" if ratio <= row.target else "not met"


def render(rows: list[Row]) -> str:
    with_ir = any(row.ir is not None for row in rows)
    lines = [
        "| path | median | baseline | baseline median | ratio | target | |" + (" Ir ratio |" if with_ir else ""),
        "|---|---:|---|---:|---:|---:|---|" + ("---:|" if with_ir else ""),
    ]
    # ratio: the median of the ratios of paired samples (path and baseline
    # timed back to back), not the quotient of the two medians.
    for row in rows:
        if row.error:
            lines.append(
                f"| {row.path} | – | {row.baseline} | – | – | {fmt_target(row)} | {row.error} |"
                + (f" {fmt_ir(row.ir)} |" if with_ir else "")
            )
            continue
        ratio = row.ratio
        case, base = (row.result.case, row.result.base) if row.result else (None, None)
        lines.append(
            f"| {row.path} | {fmt_figure(case, row.unit)} | {row.baseline} | {fmt_figure(base, row.unit)} "
            f"| {'–' if ratio is None else f'{ratio:.2f} ±{row.result.ratios.spread * 100:.0f}%'} "
            f"| {fmt_target(row)} | {verdict(row)} |" + (f" {fmt_ir(row.ir)} |" if with_ir else "")
        )
    return "\n".join(lines)


def fmt_target(row: Row) -> str:
    if row.target is None:
        return "–"
    return f"≤ {row.target:g}" + (" (Ir)" if row.target_ir else "")


def run_case(case: Case, settings: Settings) -> Row:
    row = Row(case.key, case.path, case.baseline, case.target, case.unit, target_ir=case.target_ir)
    try:
        made = case.make()
        if isinstance(made, Blocks):
            row.result = compare_blocks(made.case, made.base, settings.block_repeats)
        else:
            row.result = compare_statements(made.case, made.base, settings)
    except Exception as exc:  # a path that is not built yet, or a broken one
        row.error = f"unavailable: {type(exc).__name__}: {str(exc).splitlines()[0] if str(exc) else ''}"[:160]
    return row


def run_import(settings: Settings) -> tuple[Row, dict | None]:
    row = Row(
        IMPORT_KEY,
        "import of the 14 modules, minus their dependencies alone",
        "the 6 models and 11 enumerations made in Python",
        1.2,
        "ms",
    )
    try:
        result = import_cost.measure(settings.import_repeats, fx.child_env())
    except Exception as exc:
        row.error = f"unavailable: {str(exc).strip().splitlines()[-1][:160]}"
        return row, None
    row.result = compare_samples(result["package"], result["baseline"])
    return row, result


def render_import_context(result: dict) -> list[str]:
    deps = Figure(result["deps"])
    lines = [f"- dependencies alone (imported first in every sample): {fmt_value(deps.median, 'ms')} ±{deps.spread * 100:.0f}%"]
    split = {name: ns for name, ns in result["split"].items() if ns >= 100_000}
    if split:
        shares = ", ".join(f"`{name}` {fmt_value(ns, 'ms')}" for name, ns in split.items())
        lines.append(
            f"- the package's import by module (medians; a module imported by another counts with it; "
            f"under 0.1 ms left out): {shares}"
        )
    for mode, extra in result["extra"].items():
        shown = ", ".join(extra[:12]) + (f", … ({len(extra)} in all)" if len(extra) > 12 else "")
        lines.append(f"- modules first imported while timing the {mode}: {shown or 'none'}")
    return lines


def render_memory(result: dict) -> list[str]:
    e, r = result["entries"], result["rss"]
    return [
        f"- one cached pipeline entry retains {e['per_entry']:,.0f} B (tracemalloc, {e['entries']:,} entries): "
        f"the per-model mapping {e['mapping']:,.0f} B, the key (tuple and canonical string) {e['key']:,.0f} B, "
        f"and **{e['beyond']:,.0f} B beyond them**",
        f"  - of which the `ModelName` it holds (instance, its fields) {e['model_name']:,.0f} B, "
        f"the registry slots (`_pipeline_cache`, `_builders`) {e['tables']:,.0f} B, "
        f"unaccounted {e['residue']:,.0f} B",
        f"- VmRSS: {r['start'] / 1024:,.1f} MiB at start, {r['dependencies'] / 1024:,.1f} MiB with the dependencies, "
        f"{r['package'] / 1024:,.1f} MiB with the 14 modules, {r['config'] / 1024:,.1f} MiB with the AppConfig "
        f"of {fx.N_CHATBOTS:,} chatbots, **{r['pipelines'] / 1024:,.1f} MiB holding {r['entries']:,} pipelines** "
        f"(+{(r['pipelines'] - r['config']) / 1024:,.1f} MiB, "
        f"{(r['pipelines'] - r['config']) * 1024 / max(r['entries'], 1):,.0f} B per pipeline incl. its handler records)",
    ]


def add_instruction_counts(rows: list[Row]) -> None:
    reason = instructions.unavailable()
    if reason:
        print(f"  no instruction counts: {reason}", file=sys.stderr)
        return
    units = {case.key: case.unit for case in CASES}
    jobs = []
    for row in rows:
        if row.error:
            continue
        if row.key == IMPORT_KEY:
            jobs.append((row.key, "import", 1))
        elif units.get(row.key) == "ns/pipeline":
            jobs.append((row.key, "block", len(fx.all_model_strings())))
        else:
            jobs.append((row.key, "statement", 1))
    print(f"  counting instructions of {len(jobs)} cases under callgrind", file=sys.stderr, flush=True)
    counts = instructions.measure(jobs)
    for row in rows:
        row.ir = counts.get(row.key)


def render_ir_notes(rows: list[Row]) -> list[str]:
    notes = []
    for row in rows:
        if isinstance(row.ir, str):
            notes.append(f"- instruction count of {row.key} failed: {row.ir}")
        elif row.ir is not None and row.key in (IMPORT_KEY, "handler"):
            unit = "per import" if row.key == IMPORT_KEY else "per pipeline"
            notes.append(f"- instructions of {row.key}: {row.ir[0]:,.0f} against {row.ir[1]:,.0f} {unit}")
    return notes


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer and shorter repeats (noisier)")
    parser.add_argument("--only", nargs="+", metavar="KEY", help="run only cases whose key starts with one of these")
    parser.add_argument(
        "--instructions", action="store_true", help="add instruction-count ratios under callgrind (slower)"
    )
    parser.add_argument("--list", action="store_true", help="list the case keys and exit")
    args = parser.parse_args(argv)

    keys = [case.key for case in CASES] + [IMPORT_KEY, MEMORY_KEY]
    if args.list:
        print("\n".join(keys))
        return 0

    def wanted(key: str) -> bool:
        return not args.only or any(key.startswith(prefix) for prefix in args.only)

    settings = Settings.quick() if args.quick else Settings.full()
    started = time.monotonic()
    for line in machine_facts():
        print(line)
    print(
        f"settings: {'quick' if args.quick else 'full'}; batches of ≥ {settings.batch_ns / 1e6:g} ms, "
        f"median of {settings.repeats} interleaved repeats, bare-loop cost subtracted; "
        f"{settings.block_repeats} samples of the handler workload; "
        f"{settings.import_repeats} fresh interpreters per import figure\n",
        flush=True,
    )

    rows: list[Row] = []
    for case in CASES:
        if wanted(case.key):
            rows.append(run_case(case, settings))
            print(f"  measured {case.key}", file=sys.stderr, flush=True)
    import_result = None
    if wanted(IMPORT_KEY):
        import_row, import_result = run_import(settings)
        # The import row belongs with the table, ahead of the reference rows.
        first_reference = next((i for i, r in enumerate(rows) if r.target is None), len(rows))
        rows.insert(first_reference, import_row)
        print("  measured import", file=sys.stderr, flush=True)

    if args.instructions:
        add_instruction_counts(rows)
    print(render(rows))
    notes = render_import_context(import_result) if import_result is not None else []
    notes += render_ir_notes(rows)
    if notes:
        print()
        print("\n".join(notes))
    if wanted(MEMORY_KEY):
        print("\nMemory:")
        try:
            print("\n".join(render_memory(memory.measure(fx.child_env()))))
        except Exception as exc:
            print(f"- unavailable: {str(exc).strip().splitlines()[-1][:200]}")
    print(f"\n(total run time {time.monotonic() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
