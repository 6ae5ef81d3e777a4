#!/usr/bin/env bash
# Runs a command (default: the test suite) against the sanitizer build, with
# the sanitizer runtimes preloaded into the interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
ASAN=$(g++ -print-file-name=libasan.so)
UBSAN=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$ASAN:$UBSAN"
# The interpreter's own allocations are never freed at exit; leaks are
# measured by the soak instead. Every other sanitizer error is fatal.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export VORN_PLUGIN_BUILD="$PWD/build/sanitize"
if [ "$#" -eq 0 ]; then
  set -- .venv/bin/python -m pytest -q -p no:cacheprovider tests
fi
exec "$@"
