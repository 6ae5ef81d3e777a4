"""Threads: concurrent first imports of the whole package, and concurrent use of one handler.

Both run in fresh interpreters with a tiny switch interval, so that threads
change hands inside module bodies and between the steps of every call.
"""

import json

import pytest

THREADS = 16

# Records which module bodies start (their <module> frames), in every thread.
TRACE = """
import sys
events = []
def _profile(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "<module>":
        name = frame.f_globals.get("__name__", "")
        if name == "vorn_plugin" or name.startswith("vorn_plugin."):
            events.append(name)
sys.setprofile(_profile)
def runs():
    return list(events)
"""

# The name each module body binds last: seeing it means the body has completed.
LAST_NAMES = {
    "vorn_plugin": "__cached__",
    "vorn_plugin.config": "__cached__",
    "vorn_plugin.config.app_config": "AppConfig",
    "vorn_plugin.config.constant": "SearchType",
    "vorn_plugin.pipeline": "__cached__",
    "vorn_plugin.pipeline.base_pipeline_preset_config": "BasePipelinePresetConfig",
    "vorn_plugin.pipeline.pipeline_handler": "PipelineHandler",
    "vorn_plugin.pipeline.pipeline_plugin": "PipelineBuilderPlugin",
    "vorn_plugin.storage": "__cached__",
    "vorn_plugin.storage.base_anonymizer_storage": "BaseAnonymizerStorage",
    "vorn_plugin.storage.base_chat_history_storage": "BaseChatHistoryStorage",
    "vorn_plugin.supported_models": "ModelName",
    "vorn_plugin.tools": "__all__",
    "vorn_plugin.tools.decorators": "get_plugin_metadata",
}
ALL_MODULES = list(LAST_NAMES)


def test_sixteen_threads_import_the_whole_package_at_once(fresh):
    """In every round (the first in a fresh process, the others after purging sys.modules) each
    of the 14 bodies runs exactly once, and every thread gets the same, complete module objects.
    Each thread imports in its own random order, packages before their modules (the other way
    round, two threads can form an import-lock cycle, which the interpreter reports as
    _DeadlockError for any package). The root is imported just before the threads start: the
    root's own first import is the subject of the last two tests."""
    out = fresh(
        TRACE
        + f"""
import importlib, json, random, threading
sys.setswitchinterval(1e-6)
names = {ALL_MODULES!r}
last = {LAST_NAMES!r}
threading.setprofile(_profile)
rounds, errors, imports = 6, [], 0
for round_ in range(rounds):
    if round_:
        for name in [n for n in sys.modules if n == "vorn_plugin" or n.startswith("vorn_plugin.")]:
            del sys.modules[name]
    events.clear()
    import vorn_plugin
    barrier = threading.Barrier({THREADS})
    seen = [dict() for _ in range({THREADS})]
    def worker(i):
        global imports
        barrier.wait()
        try:
            rng, order, left = random.Random(round_ * 100 + i), [], list(names)
            while left:
                ready = [n for n in left if n.rpartition(".")[0] in order or "." not in n]
                order.append(rng.choice(ready))
                left.remove(order[-1])
            for name in order:
                module = importlib.import_module(name)
                imports += 1
                assert module.__spec__._initializing is False, name
                assert hasattr(module, last[name]), (name, sorted(vars(module)))
                seen[i][name] = id(module)
        except BaseException as e:
            errors.append(repr(e))
    threads = [threading.Thread(target=worker, args=(i,)) for i in range({THREADS})]
    for t in threads: t.start()
    for t in threads: t.join()
    if sorted(runs()) != sorted(names):
        errors.append(("bodies run", round_, sorted(runs())))
    if any(s != seen[0] for s in seen):
        errors.append(("different module objects", round_))
    if any(id(sys.modules[n]) != seen[0][n] for n in names):
        errors.append(("sys.modules differs", round_))
print(json.dumps({{"errors": errors, "rounds": rounds, "imports": imports}}))
"""
    )
    report = json.loads(out.splitlines()[-1])
    assert report["errors"] == []
    assert report["imports"] == report["rounds"] * THREADS * len(ALL_MODULES)


def test_sixteen_threads_share_one_handler(fresh):
    """16 threads parse model strings and ask one handler for pipelines and settings, for a
    bounded number of rounds: every answer is the one a single thread got before."""
    out = fresh(
        f"""
import base64, json, sys, threading, time, types
sys.setswitchinterval(1e-6)
from vorn_plugin.supported_models import ModelName
from vorn_plugin.config.app_config import AppConfig
from vorn_plugin.pipeline.pipeline_handler import PipelineHandler
from vorn_plugin.pipeline.pipeline_plugin import PipelineBuilderPlugin
from vorn_inference.catalog import PromptBuilderCatalog
from vorn_pipeline.pipeline.pipeline import Pipeline
from zarn_core.plugin.lifecycle import load_plugin

def b64(raw): return base64.b64encode(raw).decode()
models = ["openai/gpt-4o", "openai/gpt-4o-mini", "anthropic/claude-3-opus", "google/gemini-2.5-pro-001",
          "routable/gpt", "tgi/" + b64(b"http://localhost:8080/"), "vllm/llama@" + b64(b"http://127.0.0.1:8000")]
def section(kind, supported, **extra):
    return {{"type": kind, "config": {{"pipeline_preset_id": "p", "supported_models": {{m: {{}} for m in supported}}, **extra}},
            "prompt_builder_catalogs": {{"main": PromptBuilderCatalog()}}, "lmrp_catalogs": None}}
chatbots = {{
    "bot-a": types.SimpleNamespace(pipeline=section("rag", models[:4], use_tavrune=True, max_file_size=10)),
    "bot-b": types.SimpleNamespace(pipeline=section("rag", models[4:], use_tavrune="yes")),
    "bot-c": types.SimpleNamespace(pipeline=section("agent", models[:1], max_file_size=0)),
    "bot-empty": types.SimpleNamespace(pipeline=None),
}}
handler = PipelineHandler(AppConfig(chatbots=chatbots, user_chatbots={{}}), None)

class Rag(PipelineBuilderPlugin):
    name = "rag"
    def build(self, pipeline_config): return Pipeline(pipeline_config)
    def build_initial_state(self, request_config, pipeline_config, **kwargs): return {{}}
class Agent(Rag):
    name = "agent"
plugins = [load_plugin(handler, Rag), load_plugin(handler, Agent)]

inputs = models + ["openai/gpt-4o---preview", "openai/nope", "nope/x", "no-slash", "vllm/x", "tgi/###"]
parsed = [ModelName.from_string(m) for m in models]
ids = ["bot-a", "bot-b", "bot-c", "bot-empty", "bot-missing"]
queries = ["get_pipeline_config", "get_use_tavrune", "get_max_file_size", "get_pipeline_type", "get_pipeline_builder"]

def answer(fn, *args):
    try:
        result = fn(*args)
    except Exception as e:
        return ("error", type(e).__name__, str(e))
    if isinstance(result, ModelName):
        return ("model", str(result), repr(result))
    return ("ok", id(result), repr(result) if isinstance(result, (str, int, bool, type(None))) else "")

def calls():
    for text in inputs:
        yield (ModelName.from_string, text)
    for chatbot_id in ids:
        for query in queries:
            yield (getattr(handler, query), chatbot_id)
        for model in parsed:
            yield (handler.get_pipeline, chatbot_id, model)
        yield (handler.get_pipeline, chatbot_id, str(parsed[0]))
plan = list(calls())
expected = [answer(*call) for call in plan]

barrier = threading.Barrier({THREADS})
errors, done = [], [0] * {THREADS}
def worker(i):
    barrier.wait()
    deadline = time.monotonic() + 3.0
    try:
        for round_ in range(400):
            for call, want in zip(plan, expected):
                got = answer(*call)
                if got != want:
                    errors.append((repr(call[1:]), got, want))
                    return
                done[i] += 1
            if time.monotonic() > deadline:
                break
    except BaseException as e:
        errors.append(repr(e))
threads = [threading.Thread(target=worker, args=(i,)) for i in range({THREADS})]
for t in threads: t.start()
for t in threads: t.join()
print(json.dumps({{"errors": errors[:5], "calls": sum(done), "per_round": len(plan),
                  "built": len(PipelineHandler._pipeline_cache)}}))
"""
    )
    report = json.loads(out.splitlines()[-1])
    assert report["errors"] == []
    assert report["calls"] >= THREADS * report["per_round"]
    assert report["built"] == 8


PAUSED_ROOT_IMPORT = """
import importlib, sys, threading
started, finished = threading.Event(), threading.Event()
def pause_in_root_body(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "<module>" and frame.f_globals.get("__name__") == "vorn_plugin":
        sys.setprofile(None)
        started.set()
        finished.wait(30)
def first():
    sys.setprofile(pause_in_root_body)
    import vorn_plugin
outcome = []
def second():
    started.wait(30)
    try:
        # import_module returns the submodule without waiting for the root (an import
        # statement would wait for the root to complete before binding the name).
        outcome.append("imported " + importlib.import_module("vorn_plugin.storage").__name__)
    except BaseException as e:
        outcome.append(repr(e))
    finished.set()
threads = [threading.Thread(target=first), threading.Thread(target=second)]
for t in threads: t.start()
for t in threads: t.join()
print(outcome[0])
"""


def test_submodule_import_while_the_root_body_runs(fresh):
    """A thread that imports a submodule while another thread runs the root's first import
    gets the submodule, as with a package on disk (whose __path__ importlib sets before its body
    runs), not ModuleNotFoundError("...'vorn_plugin' is not a package")."""
    assert fresh(PAUSED_ROOT_IMPORT).strip() == "imported vorn_plugin.storage"


@pytest.mark.xfail(strict=True, reason="before the exec slot runs, the root is in sys.modules with neither __path__ nor loader")
def test_submodule_import_just_before_the_root_body_runs(fresh):
    """The same, with the first thread paused a step earlier: in ExtensionFileLoader.exec_module,
    after the interpreter put the new root module into sys.modules and before the exec slot
    gives it a __path__ and registers the package loader."""
    paused = PAUSED_ROOT_IMPORT.replace(
        'frame.f_code.co_name == "<module>" and frame.f_globals.get("__name__") == "vorn_plugin"',
        'frame.f_code.co_name == "exec_module" and getattr(frame.f_locals.get("module"), "__name__", "") == "vorn_plugin"',
    )
    assert paused != PAUSED_ROOT_IMPORT
    assert fresh(paused).strip() == "imported vorn_plugin.storage"
