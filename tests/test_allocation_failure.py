"""Failed allocations end in the interpreter's own errors, never a helper's SystemError or a crash.

Each case runs in a fresh interpreter that makes one allocation fail at a time
(`_testcapi.set_nomemory(start, start + 1)`) over a range of starts, around
the loader's part of a module import (find_spec, create_module, exec_module
of the module body, the package's other modules already imported) or around
one `ModelName.from_string` call. Two things stay outside the window, being
the interpreter's matter: the import system's own part (a failed allocation
there can leave one of its module locks held), and compiling (CPython 3.11
crashes when an allocation fails in `compile`, which `typing` calls for a
forward reference); a body that compiles is scanned twice, with the window
open up to the first compilation, then again after each.

Every outcome must be clean: success, the input's own error (the same chain
of exception types as without a failure; a library may word a message
differently when it cannot print a value), or an error whose cause or context
chain holds a MemoryError. CPython 3.11 and pydantic-core themselves report
some failed allocations otherwise, as plain Python code run the same way
shows; such a report stands for the MemoryError when it comes from their code,
not ours (see `foreign`). A SystemError of any other kind is never clean.

On an interpreter built with Py_DEBUG the child uses the hooks of
`tests/native/failing_allocation.c` instead, built for the session: they count
as `_testcapi`'s do, but an allocation due to fail fails only when the C stack
reaches the package's shared object before the interpreter running Python code
(`_PyEval_EvalFrameDefault`, `_PyFunction_Vectorcall`), and succeeds otherwise.
There the debug interpreter aborts on failures of its own, whoever's code it
runs: a frame object that cannot be made while a frame is cleared loses the
pending exception, and a failing MAKE_CELL leaves the value stack unbalanced.
The release and sanitizer scans fail every allocation.
"""

import base64
import json
import os
import shlex
import subprocess
import sys
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from conftest import python_path

DEBUG = hasattr(sys, "gettotalrefcount")
HOOKS_SOURCE = Path(__file__).parent / "native" / "failing_allocation.c"

if not DEBUG:
    pytest.importorskip("_testcapi")


def b64(text: str) -> str:
    return base64.b64encode(text.encode()).decode()


# The module imports: module, (stop, step) of the starts tried. Each range
# covers its body's allocations; for the two largest bodies, every third or
# fifth start.
IMPORTS = [
    ("vorn_plugin.tools.decorators", (200, 1)),
    ("vorn_plugin.pipeline.pipeline_handler", (3700, 3)),
    ("vorn_plugin.supported_models", (7400, 5)),
    ("vorn_plugin.storage.base_chat_history_storage", (1500, 1)),
    ("vorn_plugin", (100, 1)),
    ("vorn_plugin.config", (100, 1)),
    ("vorn_plugin.config.app_config", (1100, 3)),
    ("vorn_plugin.config.constant", (400, 2)),
    ("vorn_plugin.pipeline", (100, 1)),
    ("vorn_plugin.pipeline.base_pipeline_preset_config", (1900, 3)),
    ("vorn_plugin.pipeline.pipeline_plugin", (700, 3)),
    ("vorn_plugin.storage", (100, 1)),
    ("vorn_plugin.storage.base_anonymizer_storage", (200, 1)),
    ("vorn_plugin.tools", (100, 1)),
]

# The model-name families: family, model string.
PARSES = [
    ("cloud", "openai/gpt-4o"),
    ("no slash", "openai"),
    ("unknown provider", "OpenAI/gpt-4o"),
    ("unknown model", "openai/GPT-4o"),
    ("bad base64", "tgi/" + b64("http://a").rstrip("=")),
    ("bad URL", "tgi/" + b64("not a url")),
    ("vllm without @", "vllm/llama"),
    ("tgi", "tgi/" + b64("http://localhost:8080/v1")),
    ("vllm", "vllm/llama@" + b64("http://host:8000/v1")),
]
PARSE_STARTS = (300, 1)

CASES = [("import", module, starts) for module, starts in IMPORTS] + [
    ("parse", text, PARSE_STARTS) for _, text in PARSES
]
IDS = [f"import {module}" for module, _ in IMPORTS] + [f"parse {family}" for family, _ in PARSES]

# Runs one case; prints a JSON report: attempts, how many ended in a
# MemoryError chain, and every outcome that is not clean.
CHILD = r"""
import builtins, gc, importlib, json, os, re, sys, traceback, types

kind, target, stop, step = json.loads(sys.argv[1])
hooks = importlib.import_module(sys.argv[2])  # _testcapi, or failing_allocation

import vorn_plugin
import vorn_plugin.pipeline.base_pipeline_preset_config
import vorn_plugin.pipeline.pipeline_plugin
import vorn_plugin.supported_models
import vorn_plugin.tools

OURS = os.path.dirname(vorn_plugin.__file__)
loader = type(vorn_plugin.__loader__)


def our_qualnames():
    # The qualified names of the package's functions, methods included.
    names = set()
    def add(value):
        value = getattr(value, "__func__", value)
        if isinstance(value, types.FunctionType) and value.__code__.co_filename.startswith(OURS):
            names.add(value.__qualname__)
    for name, module in list(sys.modules.items()):
        if name == "vorn_plugin" or name.startswith("vorn_plugin."):
            for value in vars(module).values():
                add(value)
                if isinstance(value, type) and value.__module__ == name:
                    for member in vars(value).values():
                        add(member)
    return names


QUALNAMES = our_qualnames()
RETURNED = re.compile(r"<(function (\S+) at 0x[0-9a-f]+|method-wrapper .*)> returned (NULL without setting an "
                      r"exception|a result with an exception set)$")


def chain(exc):
    # Every exception reachable through __cause__ and __context__.
    seen, todo = [], [exc]
    while todo:
        e = todo.pop()
        if e is None or any(e is s for s in seen):
            continue
        seen.append(e)
        todo += [e.__cause__, e.__context__]
    return seen


def innermost_file(exc):
    tb = exc.__traceback__
    while tb is not None and tb.tb_next is not None:
        tb = tb.tb_next
    return tb.tb_frame.f_code.co_filename if tb is not None else ""


def foreign(exc):
    # How CPython 3.11 or pydantic-core report a failed allocation in their
    # own code, other than by a MemoryError (plain Python code meets them too).
    kind = type(exc)
    message = str(exc)
    theirs = not innermost_file(exc).startswith(OURS)
    if kind.__module__ == "pyo3_runtime" and kind.__name__ == "PanicException":
        return True
    if kind.__module__ == "pydantic_core._pydantic_core" and kind.__name__ == "SchemaError":
        return True
    if kind is RuntimeError and message == "can't allocate lock":
        return True
    if kind is AttributeError and message == "This object has no __dict__":  # the instance dict not made
        return theirs
    if kind is SystemError:
        if message == "error return without exception set":
            return theirs
        found = RETURNED.match(message)
        if found and found.group(2):  # a Python function: by its name
            return found.group(2) not in QUALNAMES and found.group(2).split(".<locals>")[0] not in QUALNAMES
        if found:  # a slot wrapper called by Python code
            return theirs
    return False


def signature(exc):
    return [type(e).__qualname__ for e in chain(exc)] if exc is not None else None


if kind == "import":
    original = sys.modules[target]
    def attempt():
        spec = loader.find_spec(target)
        module = loader.create_module(spec)
        module.__spec__ = spec
        loader.exec_module(module)
    def restore():
        sys.modules[target] = original
else:
    ModelName = vorn_plugin.supported_models.ModelName
    def attempt():
        ModelName.from_string(target)
    def restore():
        pass


real_compile = builtins.compile
compiled = False
reopen = None  # while a window is open: where it starts again after a compilation, or None


def compile_outside_window(*args, **kwargs):
    global compiled
    compiled = True
    hooks.remove_mem_hooks()
    try:
        return real_compile(*args, **kwargs)
    finally:
        if reopen is not None:
            hooks.set_nomemory(reopen, reopen + 1)


builtins.compile = compile_outside_window


def outcome(start=None, again_after_compile=False):
    # The attempt's exception or None; with `start`, inside a window that
    # fails that allocation.
    global reopen
    try:
        if start is not None:
            reopen = start if again_after_compile else None
            hooks.set_nomemory(start, start + 1)
        try:
            attempt()
        finally:
            hooks.remove_mem_hooks()
            reopen = None
    except BaseException as e:
        return e
    finally:
        restore()
    return None


for _ in range(3):  # the input's own outcome, and caches warmed as for the attempts that follow
    baseline = signature(outcome())

attempts = memory_errors = 0
unclean = []
for again_after_compile in (False, True) if compiled else (False,):
    for start in range(0, stop, step):
        if attempts % 64 == 0:
            gc.collect()
        exc = outcome(start, again_after_compile)
        attempts += 1
        if exc is None:
            continue
        errors = chain(exc)
        if not any(type(e) is SystemError and not foreign(e) for e in errors):
            if any(isinstance(e, MemoryError) for e in errors):
                memory_errors += 1
                continue
            if any(foreign(e) for e in errors) or signature(exc) == baseline:
                continue
        unclean.append({
            "start": start,
            "after compile": again_after_compile,
            "chain": [f"{type(e).__qualname__}: {str(e)[:200]}" for e in errors],
            "where": traceback.format_tb(exc.__traceback__)[-1].strip().splitlines()[0] if exc.__traceback__ else "",
        })
        exc = errors = None

print(json.dumps({"attempts": attempts, "memory_errors": memory_errors, "unclean": unclean}))
"""

# Signs of a crash or of a sanitizer report in a child's stderr.
CRASH_SIGNS = ("Fatal Python error", "Segmentation fault", "AddressSanitizer", "runtime error:", "Assertion `",
               "terminate called", "Aborted")


@pytest.fixture(scope="session")
def hooks(tmp_path_factory):
    """The child's allocation hooks: the module's name, and the directory it is built in or None."""
    if not DEBUG:
        return "_testcapi", None
    directory = tmp_path_factory.mktemp("hooks")
    target = directory / ("failing_allocation" + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [*shlex.split(sysconfig.get_config_var("CC") or "cc"), "-shared", "-fPIC", "-O1",
               "-I" + sysconfig.get_paths()["include"], str(HOOKS_SOURCE), "-o", str(target), "-ldl"]
    built = subprocess.run(command, capture_output=True, text=True)
    if built.returncode != 0:
        pytest.fail(f"building the allocation hooks failed ({built.returncode}): {shlex.join(command)}\n"
                    f"{built.stdout}{built.stderr}", pytrace=False)
    return "failing_allocation", str(directory)


def run_case(case, hooks):
    module, directory = hooks
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([directory, python_path()] if directory else [python_path()])
    env["PYTHONFAULTHANDLER"] = "1"
    return subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([case[0], case[1], *case[2]]), module],
        capture_output=True,
        text=True,
        env=env,
        timeout=600,
    )


@pytest.fixture(scope="module")
def reports(request, hooks):
    """Runs the selected cases side by side, each in its own interpreter."""
    selected = [item.callspec.params["case"] for item in request.session.items
                if getattr(item, "originalname", None) == "test_failed_allocation_is_clean"]
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        futures = {tuple(map(str, case)): pool.submit(run_case, case, hooks) for case in selected}
        yield lambda case: futures[tuple(map(str, case))].result()


@pytest.mark.parametrize("case", CASES, ids=IDS)
def test_failed_allocation_is_clean(reports, case):
    result = reports(case)
    crash = [sign for sign in CRASH_SIGNS if sign in result.stderr]
    assert result.returncode == 0 and not crash, f"child failed ({result.returncode}):\n{result.stderr[-6000:]}"
    report = json.loads(result.stdout.splitlines()[-1])
    # Allocations did fail inside the window, and were reported as the interpreter reports them.
    assert report["memory_errors"] > 0, report
    assert report["unclean"] == [], json.dumps(report["unclean"], indent=1)
