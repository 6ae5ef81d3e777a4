#!/usr/bin/env bash
# Builds the extension with address and undefined-behaviour sanitizers into
# build/sanitize (Debug, warnings as errors; needs the .venv made by
# setup-venv.sh). Later builds compile only what changed; a build directory
# configured for another interpreter than .venv's is made again.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/first-build.sh
py=.venv/bin/python
build_dir=build/sanitize
PYBIND11_DIR=$("$py" -c "import pybind11; print(pybind11.get_cmake_dir())" 2>/dev/null || true)
if [ -z "$PYBIND11_DIR" ]; then
  "$py" -m pip install --quiet "pybind11>=3,<4" cmake ninja
  PYBIND11_DIR=$("$py" -c "import pybind11; print(pybind11.get_cmake_dir())")
fi
python=$("$py" -c 'import sys, sysconfig; print(sys.base_prefix, sysconfig.get_config_var("SOABI"), sys.version)')
if [ -f "$build_dir/.python" ] && [ "$(cat "$build_dir/.python")" != "$python" ]; then
  echo "sanitizer build: $build_dir was configured for another interpreter; configuring it again"
  rm -rf "$build_dir"
fi
if [ -f "$build_dir/build.ninja" ]; then
  echo "sanitizer build: building $build_dir (only what changed, seconds for a file or two)"
else
  # About 330 s of compiler time in all, 40 s of it for the largest file.
  echo "sanitizer build: building $build_dir ($(first_build_estimate 330 40))"
fi
PATH="$PWD/.venv/bin:$PATH" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_WERROR=ON \
  -DPython_EXECUTABLE="$PWD/$py" -Dpybind11_DIR="$PYBIND11_DIR" >/dev/null
echo "$python" >"$build_dir/.python"
PATH="$PWD/.venv/bin:$PATH" cmake --build "$build_dir"
echo "sanitizer build: $(ls "$build_dir"/vorn_plugin*.so) is up to date"
