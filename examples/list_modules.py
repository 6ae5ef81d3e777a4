"""Imports every module of the package and lists it with its docstring summary."""

import importlib
import pkgutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "host"))

import vorn_plugin  # noqa: E402


def walk(package):
    yield package.__name__
    for info in pkgutil.iter_modules(package.__path__, package.__name__ + "."):
        module = importlib.import_module(info.name)
        if info.ispkg:
            yield from walk(module)
        else:
            yield info.name


for name in walk(vorn_plugin):
    module = sys.modules[name]
    kind = "package" if hasattr(module, "__path__") else "module"
    summary = (module.__doc__ or "").strip().splitlines()[0]
    print(f"{name:<52} {kind:<8} {summary}")
