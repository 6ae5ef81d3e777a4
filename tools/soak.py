#!/usr/bin/env python3
"""Leak soak of the extension: repeated parsing, module reloading and handler use.

    python tools/soak.py [--calls N] [--cycles M] [--handlers K] [--limit-mib L]

After a warm-up of its own, each phase runs its work and is measured:

  from_string  N calls of ModelName.from_string over success and error paths of
               every provider family (and str() of every result);
  reimport     M cycles of removing every vorn_plugin module from sys.modules
               and importing all 14 again;
  handlers     K handler constructions (with a failing one beside each), each
               followed by plugin initialisation through the host framework,
               a failing build, and the per-chatbot queries.

For each phase it prints the growth of resident memory and of the memory
traced by tracemalloc (after gc.collect()), of the number of objects the
collector tracks and of the largest reference count among the objects of the
modules the bodies use.  It fails when resident or traced growth exceeds the
limit (1 MiB by default) or a reference count grows with the phase's count.  Resident memory is reported but not checked when a
sanitizer runtime or valgrind is loaded, whose allocators keep freed memory.
It also checks that the modules and classes of a purged import are freed:
weak references to them die after gc.collect().

Needs the extension and host/ importable (PYTHONPATH, or VORN_PLUGIN_BUILD
for a build directory).  Exit status 0 when every check holds.
"""

import argparse
import base64
import ctypes
import gc
import importlib
import logging
import os
import sys
import time
import tracemalloc
import types
import typing
import weakref
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
if os.environ.get("VORN_PLUGIN_BUILD"):
    sys.path.insert(0, os.environ["VORN_PLUGIN_BUILD"])
sys.path.insert(1, str(ROOT / "host"))

MODULES = [
    "vorn_plugin",
    "vorn_plugin.config",
    "vorn_plugin.config.app_config",
    "vorn_plugin.config.constant",
    "vorn_plugin.pipeline",
    "vorn_plugin.pipeline.base_pipeline_preset_config",
    "vorn_plugin.pipeline.pipeline_handler",
    "vorn_plugin.pipeline.pipeline_plugin",
    "vorn_plugin.storage",
    "vorn_plugin.storage.base_anonymizer_storage",
    "vorn_plugin.storage.base_chat_history_storage",
    "vorn_plugin.supported_models",
    "vorn_plugin.tools",
    "vorn_plugin.tools.decorators",
]
# One class per module that defines classes, to watch with a weak reference.
WATCHED_CLASSES = {
    "vorn_plugin.config.app_config": "AppConfig",
    "vorn_plugin.config.constant": "SearchType",
    "vorn_plugin.pipeline.base_pipeline_preset_config": "BasePipelinePresetConfig",
    "vorn_plugin.pipeline.pipeline_handler": "PipelineHandler",
    "vorn_plugin.pipeline.pipeline_plugin": "PipelineBuilderPlugin",
    "vorn_plugin.storage.base_anonymizer_storage": "BaseAnonymizerStorage",
    "vorn_plugin.storage.base_chat_history_storage": "BaseChatHistoryStorage",
    "vorn_plugin.supported_models": "ModelName",
}


def b64(raw: bytes) -> str:
    return base64.b64encode(raw).decode()


MODEL_STRINGS = [
    # cloud, every provider, with and without versions and hyphens
    "openai/gpt-4o",
    "openai/gpt-4o-mini-2024-07-18",
    "openai/gpt-4.1--mini",
    "azure-openai/text-embedding-3-small",
    "anthropic/claude-3-opus",
    "anthropic/claude-3-5-sonnet-20241022",
    "google/gemini-1.5-flash-8b",
    "google/textembedding-gecko@003",
    "deepseek/deepseek-reasoner",
    "groq/llama-3.2-1b-preview",
    "together-ai/deepseek-ai/DeepSeek-V3",
    "deepinfra/Qwen/Qwen2.5-72B-Instruct",
    "voyage/voyage-3-large",
    "routable/__default__",
    # URL family
    "tgi/" + b64(b"http://localhost:8080/generate"),
    "tei/" + b64(b"https://tei.example:443/"),
    # VLLM
    "vllm/llama@" + b64(b"http://127.0.0.1:8000"),
    # error paths
    "no separator",
    "OpenAI/gpt-4o",
    "/gpt-4o",
    "openai/",
    "openai/not-a-model",
    "tgi/" + b64(b"http://x/").rstrip("="),
    "tgi/" + b64(b"\xff\xfe"),
    "tei/" + b64(b"not a url"),
    "tei/é",
    "vllm/no-at-sign",
    "vllm/@" + b64(b"http://127.0.0.1:8000"),
    "vllm/m@" + b64(b"\xff"),
    "vllm/m@" + b64(b"http://[::1"),
]


def import_all():
    return [importlib.import_module(name) for name in MODULES]


def purge():
    """Forget every vorn_plugin module, as a host that unloads the package does."""
    for name in [n for n in sys.modules if n == "vorn_plugin" or n.startswith("vorn_plugin.")]:
        del sys.modules[name]
    # The host framework's own record of plugin bases and their handlers.
    registry = importlib.import_module("zarn_core.plugin.plugin")._HANDLERS
    for plugin_class in [c for c in registry if c.__module__.startswith("vorn_plugin")]:
        del registry[plugin_class]
    # typing's caches of subscripted annotations (bounded, the interpreter's own)
    # hold the validator functions of old modules until evicted; empty them so
    # that only references the extension itself keeps remain.
    for clear in typing._cleanups:
        clear()


def from_string_work(count):
    model_name = importlib.import_module("vorn_plugin.supported_models").ModelName
    inputs = MODEL_STRINGS
    ok = 0
    for i in range(count):
        try:
            str(model_name.from_string(inputs[i % len(inputs)]))
            ok += 1
        except ValueError:
            pass
    return ok


def reimport_work(count):
    for _ in range(count):
        purge()
        import_all()
    return count


class HandlerWork:
    """A fixed configuration of three chatbots of two pipeline types, two plugins."""

    def __init__(self):
        handler_module = importlib.import_module("vorn_plugin.pipeline.pipeline_handler")
        plugin_module = importlib.import_module("vorn_plugin.pipeline.pipeline_plugin")
        app_config_module = importlib.import_module("vorn_plugin.config.app_config")
        storage_module = importlib.import_module("vorn_plugin.storage.base_chat_history_storage")
        catalogs = importlib.import_module("vorn_inference.catalog")
        pipeline_class = importlib.import_module("vorn_pipeline.pipeline.pipeline").Pipeline
        self.load_plugin = importlib.import_module("zarn_core.plugin.lifecycle").load_plugin
        self.handler_class = handler_module.PipelineHandler
        self.app_config_class = app_config_module.AppConfig
        self.model_name = importlib.import_module("vorn_plugin.supported_models").ModelName

        def section(pipeline_type, models):
            return {
                "type": pipeline_type,
                "config": {
                    "pipeline_preset_id": "soak",
                    "supported_models": {m: {} for m in models},
                    "use_tavrune": True,
                    "max_file_size": 1024,
                },
                "prompt_builder_catalogs": {"main": catalogs.PromptBuilderCatalog()},
                "lmrp_catalogs": None,
            }

        self.chatbots = {
            "soak-a": types.SimpleNamespace(pipeline=section("soak-rag", ["openai/gpt-4o", MODEL_STRINGS[14]])),
            "soak-b": types.SimpleNamespace(pipeline=section("soak-rag", ["anthropic/claude-3-opus", MODEL_STRINGS[16]])),
            "soak-c": types.SimpleNamespace(pipeline=section("soak-agent", ["routable/gpt"])),
            "soak-skip": types.SimpleNamespace(pipeline=None),
        }
        broken = section("soak-rag", ["openai/gpt-4o"])
        del broken["lmrp_catalogs"]
        self.broken = {"soak-a": self.chatbots["soak-a"], "soak-broken": types.SimpleNamespace(pipeline=broken)}
        self.models = [self.model_name.from_string(m) for m in ("openai/gpt-4o", MODEL_STRINGS[16], "routable/gpt")]

        base = storage_module.BaseChatHistoryStorage
        operations = {name: (lambda self, *a, **k: None) for name in base.__abstractmethods__}
        self.storage = type("SoakStorage", (base,), operations)()

        def plugin(name, fail):
            def build(self, pipeline_config):
                if fail:
                    raise RuntimeError("build failed")
                return pipeline_class(pipeline_config)

            return type(
                "SoakPlugin",
                (plugin_module.PipelineBuilderPlugin,),
                {"name": name, "build": build, "build_initial_state": lambda self, r, p, **k: {}},
            )

        self.plugins = [plugin("soak-rag", False), plugin("soak-agent", False)]
        self.failing = plugin("soak-agent", True)

    def __call__(self, count):
        for _ in range(count):
            config = self.app_config_class(chatbots=self.chatbots, user_chatbots={"u": ["soak-a"]})
            handler = self.handler_class(config, self.storage)
            try:
                self.handler_class(types.SimpleNamespace(chatbots=self.broken), self.storage)
            except KeyError:
                pass
            try:
                self.load_plugin(handler, self.failing)
            except RuntimeError:
                pass
            for plugin_class in self.plugins:
                self.load_plugin(handler, plugin_class)
            for chatbot_id in ("soak-a", "soak-b", "soak-c", "soak-missing"):
                for query in (handler.get_pipeline_config, handler.get_use_tavrune, handler.get_max_file_size,
                              handler.get_pipeline_type, handler.get_pipeline_builder):
                    try:
                        query(chatbot_id)
                    except (KeyError, ValueError):
                        pass
                for model in self.models:
                    try:
                        handler.get_pipeline(chatbot_id, model)
                    except KeyError:
                        pass
        return count


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def foreign_allocator():
    """The name of a loaded sanitizer runtime or valgrind preload, if any."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    for marker in ("libasan", "libtsan", "libmsan", "vgpreload"):
        if marker in text:
            return marker
    return None


def release_free_memory():
    """Hands the C allocator's free pages back, so resident memory counts live data."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass


def snapshot():
    gc.collect()
    gc.collect()
    release_free_memory()
    return resident_bytes(), tracemalloc.get_traced_memory()[0], len(gc.get_objects())


# Modules whose objects the bodies use; a reference leaked per call or per import
# shows as a reference count growing with the count of a phase.
SHARED_MODULES = ["builtins", "typing", "typing_extensions", "enum", "abc", "inspect", "base64", "pydantic",
                  "langchain_core.tools", "zarn_core", "zarn_core.plugin.plugin", "zarn_core.plugin.handler",
                  "vorn_core.utils", "vorn_inference.catalog", "vorn_inference.catalog.catalog",
                  "vorn_pipeline.pipeline.pipeline"]


def shared_objects():
    objects = {"None": None, "True": True, "False": False, "Ellipsis": Ellipsis, "NotImplemented": NotImplemented}
    for module_name in SHARED_MODULES:
        module = importlib.import_module(module_name)
        objects[module_name] = module
        for key, value in vars(module).items():
            if not isinstance(value, (int, str)):  # small ints and interned strings are everywhere
                objects[module_name + "." + key] = value
    return objects


def reference_counts(objects):
    gc.collect()
    return {key: sys.getrefcount(value) for key, value in objects.items()}


def check_purged_modules_die():
    """Purge the package and verify that its modules and classes are freed."""
    import_all()
    refs = {name: weakref.ref(sys.modules[name]) for name in MODULES}
    for module_name, class_name in WATCHED_CLASSES.items():
        refs[module_name + "." + class_name] = weakref.ref(getattr(sys.modules[module_name], class_name))
    purge()
    gc.collect()
    alive = [name for name, ref in refs.items() if ref() is not None]
    import_all()
    return len(refs), alive


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=100_000, help="from_string calls (default 100000)")
    parser.add_argument("--cycles", type=int, default=1_000, help="purge and reimport cycles (default 1000)")
    parser.add_argument("--handlers", type=int, default=10_000, help="handler constructions (default 10000)")
    parser.add_argument("--limit-mib", type=float, default=1.0, help="allowed growth per phase (default 1 MiB)")
    parser.add_argument("--warmup", type=int, default=None,
                        help="warm-up runs of every phase (default: a tenth of its count, at least 1000 calls, "
                             "30 cycles, 100 handlers)")
    args = parser.parse_args(argv)

    # The handler's warnings go nowhere: the soak measures, it does not log.
    logging.getLogger("vorn_plugin").addHandler(logging.NullHandler())
    tracemalloc.start()
    import_all()
    # Each phase's work is made when the phase starts, from the modules imported then.
    # Warm-ups: the interpreter's and pydantic's caches and the allocators settle
    # within about 30 import cycles (measured); a tenth of the count when larger.
    phases = [
        ("from_string", args.calls, 1000, lambda: from_string_work),
        ("reimport", args.cycles, 30, lambda: reimport_work),
        ("handlers", args.handlers, 100, HandlerWork),
    ]
    allocator = foreign_allocator()
    limit = int(args.limit_mib * 1024 * 1024)
    failures = []
    print(f"soak: python {sys.version.split()[0]}, limit {args.limit_mib:g} MiB per phase"
          + (f", resident memory not checked ({allocator} loaded)" if allocator else ""))
    print(f"{'phase':<12}{'count':>9}{'warm-up':>9}{'seconds':>9}{'resident KiB':>14}{'traced KiB':>12}"
          f"{'objects':>9}{'refs':>6}")
    shared = shared_objects()
    for name, count, minimum, make_work in phases:
        work = make_work()
        warmup = max(minimum, count // 10) if args.warmup is None else args.warmup
        work(warmup)
        rss0, traced0, objects0 = snapshot()
        refs0 = reference_counts(shared)
        started = time.perf_counter()
        work(count)
        elapsed = time.perf_counter() - started
        rss1, traced1, objects1 = snapshot()
        refs1 = reference_counts(shared)
        rss_growth, traced_growth = rss1 - rss0, traced1 - traced0
        ref_growth = {key: refs1[key] - refs0[key] for key in refs0}
        most = max(ref_growth.values(), default=0)
        print(f"{name:<12}{count:>9}{warmup:>9}{elapsed:>9.1f}{rss_growth / 1024:>+14.1f}{traced_growth / 1024:>+12.1f}"
              f"{objects1 - objects0:>+9}{most:>+6}")
        if traced_growth > limit:
            failures.append(f"{name}: traced memory grew by {traced_growth} bytes")
        if rss_growth > limit and not allocator:
            failures.append(f"{name}: resident memory grew by {rss_growth} bytes")
        leaked = sorted(key for key, growth in ref_growth.items() if growth >= max(count // 2, 10))
        if leaked:
            failures.append(f"{name}: references to shared objects grew with the count: " + ", ".join(leaked))
        del work

    watched, alive = check_purged_modules_die()
    print(f"purged objects freed: {watched - len(alive)} of {watched}")
    if alive:
        failures.append("still alive after purge and gc.collect(): " + ", ".join(alive))
    for failure in failures:
        print("FAIL " + failure)
    print("soak: " + ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
