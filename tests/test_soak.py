"""The leak soak (tools/soak.py) at small counts, in a fresh interpreter."""

import os
import subprocess
import sys

from conftest import ROOT, python_path


def test_soak_at_small_counts():
    """Every phase stays within its memory limit, no shared reference count grows with the
    work, and a purged import's modules and classes are freed."""
    env = dict(os.environ, PYTHONPATH=python_path())
    result = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "soak.py"), "--calls", "3000", "--cycles", "15", "--handlers", "150"],
        capture_output=True,
        text=True,
        env=env,
        timeout=900,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert [line.split()[0] for line in lines[2:5]] == ["from_string", "reimport", "handlers"]
    assert "purged objects freed: 22 of 22" in lines
    assert lines[-1] == "soak: passed"
