"""Package entry and module loading: the module table served from one shared object."""

import importlib
import importlib.machinery
import inspect
import os
import pathlib
import pkgutil
import shutil
import subprocess
import sys
import types

import pytest

from conftest import run_python, shared_object

# Records, in a fresh interpreter, which package bodies start and finish.
TRACE = """
import sys
events = []
def _profile(frame, event, arg):
    if event in ("call", "return") and frame.f_code.co_name == "<module>":
        name = frame.f_globals.get("__name__", "")
        if name == "vorn_plugin" or name.startswith("vorn_plugin."):
            events.append((event, name))
sys.setprofile(_profile)
def runs():
    return [n for e, n in events if e == "call"]
def completed():
    return [n for e, n in events if e == "return"]
"""

ALL_MODULES = [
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
PACKAGES = {"vorn_plugin", "vorn_plugin.config", "vorn_plugin.pipeline", "vorn_plugin.storage", "vorn_plugin.tools"}


def test_importing_the_root_runs_only_its_body(fresh):
    out = fresh(
        TRACE
        + """
import vorn_plugin
print(runs(), hasattr(vorn_plugin, "config"))
import vorn_plugin.config
print(vorn_plugin.config is sys.modules["vorn_plugin.config"])
"""
    )
    assert out.splitlines() == ["['vorn_plugin'] False", "True"]


def test_each_body_runs_once_per_import(fresh):
    out = fresh(
        TRACE
        + """
import vorn_plugin.config.app_config
print(runs())
import vorn_plugin.config.app_config
print(len(runs()))
"""
    )
    assert out.splitlines() == [
        "['vorn_plugin', 'vorn_plugin.config', 'vorn_plugin.config.app_config']",
        "3",
    ]


def test_completion_order_of_a_fresh_plugin_import(fresh):
    out = fresh(TRACE + "import vorn_plugin.pipeline.pipeline_plugin\nprint(completed())")
    assert eval(out) == [
        "vorn_plugin",
        "vorn_plugin.pipeline",
        "vorn_plugin.storage",
        "vorn_plugin.storage.base_anonymizer_storage",
        "vorn_plugin.storage.base_chat_history_storage",
        "vorn_plugin.config",
        "vorn_plugin.config.app_config",
        "vorn_plugin.supported_models",
        "vorn_plugin.pipeline.pipeline_handler",
        "vorn_plugin.pipeline.pipeline_plugin",
    ]


@pytest.mark.parametrize("name", ALL_MODULES)
def test_standard_attributes(name):
    module = importlib.import_module(name)
    directory = os.path.dirname(str(shared_object()))
    relative = name.replace(".", "/") + ("/__init__.py" if name in PACKAGES else ".py")
    assert module.__name__ == name
    assert module.__file__ == directory + "/" + relative
    assert module.__cached__ is None
    assert module.__builtins__ is __builtins__ or isinstance(module.__builtins__, dict)
    assert isinstance(module.__doc__, str) and module.__doc__
    spec = module.__spec__
    assert spec.name == name
    assert spec.origin == module.__file__
    assert spec.has_location is True
    assert spec._initializing is False
    loader_class = type(module.__loader__)
    assert loader_class.is_package(name) is (name in PACKAGES)
    if name == "vorn_plugin":
        assert spec.loader is module.__loader__
    else:
        assert spec.loader is loader_class
    if name in PACKAGES:
        assert module.__package__ == name
        assert module.__path__ == [os.path.dirname(module.__file__)]
        assert spec.submodule_search_locations is module.__path__
    else:
        assert module.__package__ == name.rpartition(".")[0]
        assert not hasattr(module, "__path__")
        assert spec.submodule_search_locations is None


def test_root_docstring_and_file():
    import vorn_plugin

    assert vorn_plugin.__doc__ == "Main module for vorn_plugin."
    assert vorn_plugin.__file__.endswith("/vorn_plugin/__init__.py")
    assert vorn_plugin.__file__ != str(shared_object())


@pytest.mark.parametrize(
    "package, prefix, expected",
    [
        (
            "vorn_plugin",
            "",
            [("config", True), ("pipeline", True), ("storage", True), ("supported_models", False), ("tools", True)],
        ),
        (
            "vorn_plugin",
            "vorn_plugin.",
            [
                ("vorn_plugin.config", True),
                ("vorn_plugin.pipeline", True),
                ("vorn_plugin.storage", True),
                ("vorn_plugin.supported_models", False),
                ("vorn_plugin.tools", True),
            ],
        ),
        ("vorn_plugin.config", "", [("app_config", False), ("constant", False)]),
        ("vorn_plugin.tools", "", [("decorators", False)]),
    ],
)
def test_iter_modules(package, prefix, expected):
    module = importlib.import_module(package)
    found = [(m.name, m.ispkg) for m in pkgutil.iter_modules(module.__path__, prefix)]
    assert found == expected


def test_iter_modules_on_a_loader_without_entry():
    import vorn_plugin

    finder = next(f for f in sys.meta_path if type(f) is type(vorn_plugin.__loader__))
    assert finder.iter_modules("") == [("vorn_plugin", True)]
    assert finder.iter_modules(None) == [("vorn_plugin", True)]
    with pytest.raises(TypeError):
        finder.iter_modules(5)


def test_loader_is_registered_once():
    import vorn_plugin

    loader_class = type(vorn_plugin.__loader__)
    assert [type(f) for f in sys.meta_path].count(loader_class) == 1
    assert sys.meta_path.index(next(f for f in sys.meta_path if type(f) is loader_class)) == min(
        2, len(sys.meta_path) - 1
    )
    hooks = [h for h in sys.path_hooks if getattr(h, "__name__", "") == "sys_path_hook"]
    assert len(hooks) == 1 and sys.path_hooks[0] is hooks[0] or sys.path_hooks.index(hooks[0]) >= 0


def test_unknown_submodule():
    import vorn_plugin

    loader = type(vorn_plugin.__loader__)
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("vorn_plugin.no_such_module")
    assert loader.is_package("vorn_plugin.no_such_module") is None
    assert loader.find_spec("vorn_plugin.no_such_module") is None
    assert loader.find_module("vorn_plugin.no_such_module") is None
    module = loader.create_module(importlib.machinery.ModuleSpec("elsewhere", None))
    assert loader.exec_module(module) is None


def test_find_spec_for_a_table_name():
    import vorn_plugin

    loader = type(vorn_plugin.__loader__)
    spec = loader.find_spec("vorn_plugin.storage", None, None)
    directory = os.path.dirname(str(shared_object()))
    assert spec.name == "vorn_plugin.storage"
    assert spec.loader is loader
    assert spec.origin == directory + "/vorn_plugin/storage/__init__.py"
    assert spec.submodule_search_locations == []
    spec = loader.find_spec(fullname="vorn_plugin.supported_models", is_package=True, path=[])
    assert spec.submodule_search_locations is None
    assert loader.find_module("vorn_plugin.tools") is loader


@pytest.mark.parametrize("name", ["", "é", "vorn_plugin\0", "x" * 100_000, "\udcff", None, 5, b"vorn_plugin", ("vorn_plugin",)])
def test_finder_answers_any_name(name):
    import vorn_plugin

    loader = type(vorn_plugin.__loader__)
    assert loader.find_spec(name) is None
    assert loader.find_module(name) is None
    assert loader.is_package(name) is None


@pytest.mark.parametrize("path", ["", "/", "é", "\udcff", "x" * 100_000, "/nonexistent/vorn_plugin"])
def test_path_hook_rejects_other_paths(path):
    import vorn_plugin

    with pytest.raises(ImportError) as info:
        type(vorn_plugin.__loader__).sys_path_hook(path)
    assert info.value.args == ()


@pytest.mark.parametrize("path", [None, 5, 1.5])
def test_path_hook_rejects_non_paths(path):
    import vorn_plugin

    with pytest.raises(TypeError):
        type(vorn_plugin.__loader__).sys_path_hook(path)


def test_path_hook_serves_package_directories():
    import vorn_plugin.config

    loader = type(vorn_plugin.__loader__)
    finder = loader.sys_path_hook(vorn_plugin.config.__path__[0] + "/")
    assert isinstance(finder, loader)
    assert finder.iter_modules("p.") == [("p.app_config", False), ("p.constant", False)]


# Each operation of the package loader: its parameters as inspect reports them
# (positional or by keyword; an optional one with a default), what it is called
# on, arguments for a call, and what to compare of its result.
def loader_operations():
    import vorn_plugin.config

    loader = type(vorn_plugin.__loader__)
    config_directory = vorn_plugin.config.__path__[0]
    same = lambda result: result
    return {
        "find_spec": ("(fullname, is_package=None, path=None)", loader,
                      {"fullname": "vorn_plugin.storage", "is_package": True, "path": []},
                      lambda spec: (spec.name, spec.origin, spec.loader, spec.submodule_search_locations)),
        "create_module": ("(spec)", loader, {"spec": importlib.machinery.ModuleSpec("elsewhere", None)},
                          lambda module: (type(module), module.__name__, module.__spec__)),
        "exec_module": ("(module)", loader, {"module": types.ModuleType("elsewhere")}, same),
        "is_package": ("(fullname)", loader, {"fullname": "vorn_plugin.storage"}, same),
        "iter_modules": ("(package)", loader.sys_path_hook(config_directory), {"package": "p."}, same),
        "find_module": ("(fullname, path=None)", loader, {"fullname": "vorn_plugin.tools", "path": None}, same),
        "load_module": ("(fullname, path=None)", loader, {"fullname": "vorn_plugin.config", "path": None}, same),
        "sys_path_hook": ("(path)", loader, {"path": config_directory},
                          lambda finder: (type(finder), finder.iter_modules(""))),
    }


OPERATIONS = ["find_spec", "create_module", "exec_module", "is_package", "iter_modules", "find_module", "load_module",
              "sys_path_hook"]


@pytest.mark.parametrize("name", OPERATIONS)
def test_loader_operation_parameters(name):
    signature, owner, arguments, facts = loader_operations()[name]
    operation = getattr(owner, name)
    assert str(inspect.signature(operation)) == signature
    if isinstance(owner, type):  # static: the same on an instance
        assert str(inspect.signature(getattr(owner(), name))) == signature
    expected = facts(operation(*arguments.values()))
    assert facts(operation(**arguments)) == expected
    required = {key: value for key, value in arguments.items() if f"{key}=" not in signature}
    assert facts(operation(**required)) == expected
    with pytest.raises(TypeError):
        operation()
    with pytest.raises(TypeError):
        operation(*arguments.values(), None)
    with pytest.raises(TypeError):
        operation(**arguments, prefix="")


@pytest.mark.parametrize(
    "call",
    [
        lambda loader: loader.create_module(types.SimpleNamespace(name=5)),
        lambda loader: loader.load_module(5),
        lambda loader: loader.exec_module(types.SimpleNamespace(__name__="vorn_plugin.config")),
    ],
    ids=["create_module: a name that is no str", "load_module: a name that is no str", "exec_module: no module"],
)
def test_loader_rejects_what_makes_no_module(call):
    import vorn_plugin.config

    modules = dict(sys.modules)
    with pytest.raises(TypeError):
        call(type(vorn_plugin.__loader__))
    assert sys.modules == modules


def test_path_hook_takes_path_like_arguments():
    import vorn_plugin.config

    loader = type(vorn_plugin.__loader__)
    directory = vorn_plugin.config.__path__[0]
    assert loader.sys_path_hook(pathlib.Path(directory)).iter_modules("") == [("app_config", False), ("constant", False)]
    with pytest.raises(ImportError) as info:
        loader.sys_path_hook(os.fsencode(directory))
    assert info.value.args == ()


def test_legacy_load_module(fresh):
    out = fresh(
        """
import sys, vorn_plugin
loader = type(vorn_plugin.__loader__)
m = loader.load_module("vorn_plugin.config")
print(m is sys.modules["vorn_plugin.config"], m.__doc__, loader.load_module("vorn_plugin.config") is m)
"""
    )
    assert out.split() == ["True", "Module", "for", "vorn_plugin", "config.", "True"]


def test_purging_and_importing_again_runs_bodies_again(fresh):
    out = fresh(
        TRACE
        + """
import vorn_plugin.config.app_config
first = vorn_plugin.config
for name in [n for n in sys.modules if n == "vorn_plugin" or n.startswith("vorn_plugin.")]:
    del sys.modules[name]
import vorn_plugin.config.app_config
print(runs())
print(vorn_plugin.config is not first)
loader = type(vorn_plugin.__loader__)
print(sum(type(f) is loader for f in sys.meta_path), sum(getattr(h, "__name__", "") == "sys_path_hook" for h in sys.path_hooks))
print(vorn_plugin.__spec__.loader is vorn_plugin.__loader__, vorn_plugin.__file__.endswith("vorn_plugin/__init__.py"))
"""
    )
    lines = out.splitlines()
    assert eval(lines[0]) == ["vorn_plugin", "vorn_plugin.config", "vorn_plugin.config.app_config"] * 2
    assert lines[1:] == ["True", "1 1", "True True"]


def test_reload_runs_the_body_again(fresh):
    out = fresh(
        TRACE
        + """
import importlib, vorn_plugin.config.constant as constant
importlib.reload(constant)
print(runs().count("vorn_plugin.config.constant"), constant.__spec__._initializing)
"""
    )
    assert out.split() == ["2", "False"]


def test_loading_under_a_parent_package(tmp_path):
    parent = tmp_path / "host_pkg"
    parent.mkdir()
    (parent / "__init__.py").write_text("")
    shutil.copy(shared_object(), parent / shared_object().name)
    result = run_python(
        """
import sys
import host_pkg.vorn_plugin as root
loader = type(root.__loader__)
print(root.__name__, root.__file__.endswith("host_pkg/vorn_plugin/__init__.py"))
import host_pkg.vorn_plugin.config as config
print(config.__name__, config.__doc__, config.__file__.endswith("host_pkg/vorn_plugin/config/__init__.py"))
print(loader.find_spec("vorn_plugin.config"), loader.is_package("vorn_plugin.storage"))
print(loader.is_package("host_pkg.vorn_plugin.storage"), loader.find_spec("host_pkg.vorn_plugin.supported_models").name)
print(sorted(n for n in sys.modules if "vorn_plugin" in n))
""",
        cwd=tmp_path,
        extra_path=[tmp_path],
    )
    assert result.stdout.splitlines() == [
        "host_pkg.vorn_plugin True",
        "host_pkg.vorn_plugin.config Module for vorn_plugin config. True",
        "None None",
        "True host_pkg.vorn_plugin.supported_models",
        "['host_pkg.vorn_plugin', 'host_pkg.vorn_plugin.config']",
    ]


@pytest.mark.parametrize("threads", [8])
def test_concurrent_first_imports_run_each_body_once(fresh, threads):
    out = fresh(
        TRACE
        + f"""
import threading, importlib
names = {ALL_MODULES!r}
barrier = threading.Barrier({threads})
errors = []
def worker(i):
    barrier.wait()
    try:
        # One order for all threads: importing a package and its submodule in
        # opposite orders from two threads is an import-lock cycle, which the
        # interpreter itself reports as _DeadlockError.
        for name in names:
            module = importlib.import_module(name)
            assert module.__spec__._initializing is False
    except BaseException as e:
        errors.append(repr(e))
sys.setprofile(_profile)
threading.setprofile(_profile)
ts = [threading.Thread(target=worker, args=(i,)) for i in range({threads})]
for t in ts: t.start()
for t in ts: t.join()
print(errors)
print(sorted(runs()) == sorted(names), len(runs()))
"""
    )
    assert out.splitlines() == ["[]", f"True {len(ALL_MODULES)}"]


def test_failing_body_shows_module_frame(tmp_path):
    fake = tmp_path / "vorn_core"
    fake.mkdir()
    (fake / "__init__.py").write_text("")
    (fake / "utils.py").write_text("raise RuntimeError('host logging unavailable')\n")
    result = run_python(
        """
import sys, traceback
try:
    import vorn_plugin.tools.decorators
except RuntimeError:
    traceback.print_exc()
print("vorn_plugin.tools.decorators" in sys.modules)
""",
        extra_path=[tmp_path],
    )
    assert 'vorn_plugin/tools/decorators.py", line 1, in <module>' in result.stderr
    assert "RuntimeError: host logging unavailable" in result.stderr
    assert result.stdout.strip() == "False"


def test_exports_only_the_init_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", str(shared_object())], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_vorn_plugin"]
