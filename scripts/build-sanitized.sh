#!/usr/bin/env bash
# Builds the extension with address and undefined-behaviour sanitizers into
# build/sanitize (needs the .venv made by setup-venv.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
PYBIND11_DIR=$(.venv/bin/python -c "import pybind11; print(pybind11.get_cmake_dir())" 2>/dev/null || true)
if [ -z "$PYBIND11_DIR" ]; then
  .venv/bin/python -m pip install --quiet "pybind11>=3,<4" cmake ninja
  PYBIND11_DIR=$(.venv/bin/python -c "import pybind11; print(pybind11.get_cmake_dir())")
fi
PATH="$PWD/.venv/bin:$PATH" cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" -Dpybind11_DIR="$PYBIND11_DIR" >/dev/null
PATH="$PWD/.venv/bin:$PATH" cmake --build build/sanitize
