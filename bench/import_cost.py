"""Import cost: the 14 modules against making their models and enumerations in Python.

Every sample is a fresh interpreter that first imports the dependencies alone
(timed, for context) and then either imports the 14 modules of the package or
executes bench/baseline_models.py (compiled before the clock starts). The
figure is the second phase: the import of the package in a fresh interpreter
minus the import of its dependencies alone.

Run as a script, it is one such interpreter: `import_cost.py package|baseline`
prints one JSON line.
"""

from __future__ import annotations

import json
import statistics
import subprocess
import sys
import time


def _child(mode: str) -> None:
    from fixtures import BENCH, PACKAGE_MODULES, import_dependencies  # noqa: PLC0415

    clock = time.perf_counter_ns
    t0 = clock()
    import_dependencies()
    t1 = clock()
    before = set(sys.modules)
    if mode == "package":
        import importlib  # noqa: PLC0415

        steps = []
        t2 = clock()
        for name in PACKAGE_MODULES:
            importlib.import_module(name)
            steps.append(clock())
        t3 = clock()
        own = set(PACKAGE_MODULES)
        # Each module's share, in table order; a module that another one
        # imports is counted with the one that imported it first.
        split = {name: end - begin for name, begin, end in zip(PACKAGE_MODULES, [t2, *steps], steps)}
    else:
        import types  # noqa: PLC0415

        path = BENCH / "baseline_models.py"
        code = compile(path.read_text(encoding="utf-8"), str(path), "exec")
        module = types.ModuleType("baseline_models")
        module.__file__ = str(path)
        sys.modules["baseline_models"] = module
        t2 = clock()
        exec(code, module.__dict__)  # noqa: S102
        t3 = clock()
        own = {"baseline_models"}
        split = {}
    # Modules first imported during the timed phase that are not the measured
    # ones themselves: lazy imports of the dependencies (pydantic's, mostly).
    extra = sorted(set(sys.modules) - before - own)
    print(json.dumps({"deps_ns": t1 - t0, "work_ns": t3 - t2, "extra": extra, "split": split}))


def sample(mode: str, env: dict[str, str]) -> dict:
    """One fresh interpreter of the given mode; its JSON result."""
    result = subprocess.run(
        [sys.executable, __file__, mode],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
        check=False,
    )
    if result.returncode != 0:
        raise RuntimeError(f"{mode} interpreter failed:\n{result.stderr.strip()[-2000:]}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def measure(repeats: int, env: dict[str, str]) -> dict:
    """Interleaved fresh-interpreter samples of both modes (ns of the timed phase)."""
    package, baseline, deps, splits = [], [], [], []
    extras: dict[str, list[str]] = {}
    sample("package", env)  # warm the file system caches and any .pyc of the dependencies
    sample("baseline", env)
    for i in range(repeats):
        for mode in ("package", "baseline") if i % 2 == 0 else ("baseline", "package"):
            result = sample(mode, env)
            (package if mode == "package" else baseline).append(result["work_ns"])
            deps.append(result["deps_ns"])
            if mode == "package":
                splits.append(result["split"])
            extras[mode] = result["extra"]
    split = {name: statistics.median(s[name] for s in splits) for name in splits[0]} if splits else {}
    return {"package": package, "baseline": baseline, "deps": deps, "extra": extras, "split": split}


if __name__ == "__main__":
    _child(sys.argv[1])
