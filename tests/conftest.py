"""Shared fixtures: where the extension under test lives, and fresh interpreters."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
# VORN_PLUGIN_BUILD points at a build directory holding the shared object
# (the sanitizer build, or a developer build); otherwise the installed package.
BUILD = os.environ.get("VORN_PLUGIN_BUILD")
if BUILD:
    sys.path.insert(0, BUILD)


def python_path() -> str:
    parts = [p for p in (BUILD, str(HOST), os.environ.get("PYTHONPATH")) if p]
    return os.pathsep.join(parts)


def run_python(code: str, *, cwd=None, extra_path=(), check=True) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter with the extension and host/ importable."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([*map(str, extra_path), python_path()])
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=env,
        cwd=cwd,
        timeout=300,
    )
    if check and result.returncode != 0:
        raise AssertionError(f"subprocess failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


@pytest.fixture
def fresh():
    """Runs code in a fresh interpreter and returns its stdout."""
    return lambda code, **kw: run_python(code, **kw).stdout


def shared_object() -> Path:
    import vorn_plugin

    directory = Path(vorn_plugin.__file__).parent.parent
    matches = sorted(directory.glob("vorn_plugin*.so"))
    assert matches, f"no shared object in {directory}"
    return matches[0]
