"""Memory: what one cached pipeline entry retains, and the resident size of 5,000 pipelines.

Run as a script, it is one fresh interpreter: `memory.py entries` (tracemalloc)
or `memory.py rss` (VmRSS, without tracemalloc) prints one JSON line.
"""

from __future__ import annotations

import gc
import json
import subprocess
import sys
import tracemalloc


def _traced_growth(fn) -> tuple[int, object]:
    """Bytes still allocated after fn() (traced since just before it), and its result."""
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        result = fn()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before, result
    finally:
        tracemalloc.stop()


def _entries() -> dict:
    from fixtures import BenchPlugin, all_model_strings, import_dependencies, make_app_config, setup_path

    setup_path()
    import_dependencies()
    from vorn_plugin.pipeline.pipeline_handler import PipelineHandler
    from vorn_plugin.supported_models import ModelName

    strings = all_model_strings()

    # What a parsed ModelName retains (the instance and what it holds), per instance.
    parsed_bytes, parsed = _traced_growth(lambda: [ModelName.from_string(s) for s in strings])
    model_name_bytes = (parsed_bytes - sys.getsizeof(parsed)) / len(strings)
    del parsed

    app_config = make_app_config()
    handler = PipelineHandler(app_config, None)
    plugin = BenchPlugin()
    retained, _ = _traced_growth(lambda: PipelineHandler.initialize_plugin(handler, plugin))

    cache = PipelineHandler._pipeline_cache
    builders = PipelineHandler._builders
    n = len(cache)
    mapping = sum(sys.getsizeof(v) for v in cache.values()) / n
    key = sum(sys.getsizeof(k) + sys.getsizeof(k[1]) for k in cache) / n
    tables = (sys.getsizeof(cache) + sys.getsizeof(builders) - 2 * sys.getsizeof({})) / n
    per_entry = retained / n
    beyond = per_entry - mapping - key
    return {
        "entries": n,
        "per_entry": per_entry,
        "mapping": mapping,
        "key": key,
        "beyond": beyond,
        "model_name": model_name_bytes,
        "tables": tables,
        "residue": beyond - model_name_bytes - tables,
    }


def _rss() -> dict:
    from fixtures import BenchPlugin, import_dependencies, make_app_config, setup_path, vm_rss_kib

    setup_path()
    marks = {"start": vm_rss_kib()}
    import_dependencies()
    marks["dependencies"] = vm_rss_kib()
    import importlib

    from fixtures import PACKAGE_MODULES

    for name in PACKAGE_MODULES:
        importlib.import_module(name)
    marks["package"] = vm_rss_kib()
    app_config = make_app_config()
    marks["config"] = vm_rss_kib()
    from vorn_plugin.pipeline.pipeline_handler import PipelineHandler

    handler = PipelineHandler(app_config, None)
    PipelineHandler.initialize_plugin(handler, BenchPlugin())
    gc.collect()
    marks["pipelines"] = vm_rss_kib()
    marks["entries"] = len(PipelineHandler._pipeline_cache)
    return marks


def measure(env: dict[str, str]) -> dict:
    """Both measurements, each in its own fresh interpreter."""
    out = {}
    for mode in ("entries", "rss"):
        result = subprocess.run(
            [sys.executable, __file__, mode], capture_output=True, text=True, env=env, timeout=300, check=False
        )
        if result.returncode != 0:
            raise RuntimeError(f"memory ({mode}) failed:\n{result.stderr.strip()[-2000:]}")
        out[mode] = json.loads(result.stdout.strip().splitlines()[-1])
    return out


if __name__ == "__main__":
    print(json.dumps(_entries() if sys.argv[1] == "entries" else _rss()))
