"""Runs one benchmark path for a profiler: warm-up untraced, then N iterations traced.

    python bench/profile_target.py KEY [ITERATIONS] [--side case|base|empty]

KEY is a case key of bench/run.py --list, "import" (the 14 modules, after
their dependencies) or "import-baseline" (bench/baseline_models.py, after the
same dependencies). --side base runs the case's baseline instead of the path;
--side empty runs the bare timing loop. Under callgrind, VORN_CALLGRIND_SHIM
names bench/callgrind_switch.c built as a shared object, whose functions switch
instrumentation on and off, so only the iterations are counted.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import sys
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import fixtures as fx  # noqa: E402

fx.setup_path()


def _switches():
    shim = os.environ.get("VORN_CALLGRIND_SHIM")
    if not shim:
        return (lambda: None), (lambda: None)
    lib = ctypes.CDLL(shim)
    return lib.vorn_bench_start, lib.vorn_bench_stop


def _import(baseline: bool, start, stop) -> None:
    fx.import_dependencies()
    if baseline:
        path = fx.BENCH / "baseline_models.py"
        code = compile(path.read_text(encoding="utf-8"), str(path), "exec")
        module = types.ModuleType("baseline_models")
        sys.modules["baseline_models"] = module
        start()
        exec(code, module.__dict__)  # noqa: S102
        stop()
    else:
        import importlib

        start()
        for name in fx.PACKAGE_MODULES:
            importlib.import_module(name)
        stop()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("key")
    parser.add_argument("iterations", nargs="?", type=int, default=1000)
    parser.add_argument("--side", choices=("case", "base", "empty"), default="case")
    args = parser.parse_args()
    start, stop = _switches()

    if args.key in ("import", "import-baseline"):
        _import(args.key == "import-baseline" or args.side == "base", start, stop)
        return 0

    from paths import CASES, Blocks
    from timing import Statement

    case = next((c for c in CASES if c.key == args.key), None)
    if case is None:
        known = ", ".join([c.key for c in CASES] + ["import", "import-baseline"])
        print(f"unknown key {args.key!r}; known: {known}", file=sys.stderr)
        return 2
    made = case.make()
    if isinstance(made, Blocks):
        run = made.run_base if args.side == "base" else made.run_case
        run()
        start()
        for _ in range(args.iterations):
            run()
        stop()
        return 0
    stmt = {"case": made.case, "base": made.base, "empty": Statement("pass")}[args.side]
    stmt.run(min(args.iterations, 1000))
    start()
    stmt.run(args.iterations)
    stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
