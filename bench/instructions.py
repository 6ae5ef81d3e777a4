"""Instruction counts under callgrind: a deterministic cross-check of the timed ratios.

On a shared machine the speed of the CPU drifts within seconds; the number of
instructions a path executes does not. With --instructions, bench/run.py runs
every selected case under callgrind (bench/profile_target.py, instrumented only
around the iterations) for its path, its baseline and the bare loop, several
runs at a time, and adds the ratio of the instruction counts to the table.
Instructions are not time (cache misses and branch mispredictions are not
counted), so this complements the timed ratio rather than replacing it.
"""

from __future__ import annotations

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import fixtures as fx

STATEMENT_ITERATIONS = 2000
_TOTALS = re.compile(rb"^totals:\s*(\d+)", re.MULTILINE)
_SUMMARY = re.compile(rb"^summary:\s*(\d+)", re.MULTILINE)


def unavailable() -> str | None:
    """Why instruction counts cannot be taken here, or None."""
    if shutil.which("valgrind") is None:
        return "valgrind not found"
    if shutil.which(os.environ.get("CC", "cc")) is None:
        return "no C compiler for bench/callgrind_switch.c"
    return None


def _build_shim(directory: Path) -> Path:
    shim = directory / "callgrind_switch.so"
    subprocess.run(
        [os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O1", "-o", str(shim), str(fx.BENCH / "callgrind_switch.c")],
        check=True,
        capture_output=True,
    )
    return shim


def _count(key: str, side: str, iterations: int, env: dict[str, str], directory: Path) -> int:
    out = directory / f"{key}.{side}.callgrind"
    result = subprocess.run(
        [
            "valgrind", "--tool=callgrind", "--instr-atstart=no", f"--callgrind-out-file={out}",
            sys.executable, str(fx.BENCH / "profile_target.py"), key, str(iterations), "--side", side,
        ],
        capture_output=True,
        env=env,
        timeout=1800,
        check=False,
    )
    if result.returncode != 0:
        tail = result.stderr.decode(errors="replace").strip().splitlines()[-1:] or ["?"]
        raise RuntimeError(f"callgrind run of {key} ({side}) failed: {tail[0][:160]}")
    data = out.read_bytes()
    # A dump with instrumentation switched on mid-run writes "summary: 0" and
    # the real count as "totals:".
    counts = [int(m.group(1)) for m in (*_TOTALS.finditer(data), *_SUMMARY.finditer(data))]
    if not counts or max(counts) == 0:
        raise RuntimeError(f"no instructions counted in {out.name}")
    return max(counts)


def measure(jobs: list[tuple[str, str, int]], workers: int | None = None) -> dict[str, tuple[float, float] | str]:
    """Instructions of path and baseline per unit, by key, or the reason it failed.

    `jobs` holds (key, kind, units): kind "statement" (per call, net of the
    bare loop), "block" (one run of the workload, divided by `units`) or
    "import" (one import, as is).
    """
    workers = workers or max(1, min(8, (os.cpu_count() or 2) // 2))
    results: dict[str, tuple[float, float] | str] = {}
    with tempfile.TemporaryDirectory(prefix="vorn-bench-ir-") as tmp:
        directory = Path(tmp)
        env = fx.child_env()
        env["PYTHONHASHSEED"] = "0"  # the same dict and set layouts in every run
        env["VORN_CALLGRIND_SHIM"] = str(_build_shim(directory))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            empty = pool.submit(_count, "str.cloud", "empty", STATEMENT_ITERATIONS, env, directory)
            futures = {}
            for key, kind, units in jobs:
                iterations = STATEMENT_ITERATIONS if kind == "statement" else 1
                futures[key] = (
                    kind,
                    units,
                    pool.submit(_count, key, "case", iterations, env, directory),
                    pool.submit(_count, key, "base", iterations, env, directory),
                )
            try:
                loop = empty.result() / STATEMENT_ITERATIONS
            except Exception as exc:  # noqa: BLE001
                loop = None
                loop_error = str(exc)
            for key, (kind, units, case, base) in futures.items():
                try:
                    case_count, base_count = case.result(), base.result()
                except Exception as exc:  # noqa: BLE001
                    results[key] = str(exc)
                    continue
                if kind == "statement":
                    if loop is None:
                        results[key] = loop_error
                        continue
                    results[key] = (
                        case_count / STATEMENT_ITERATIONS - loop,
                        base_count / STATEMENT_ITERATIONS - loop,
                    )
                else:
                    results[key] = (case_count / units, base_count / units)
    return results
