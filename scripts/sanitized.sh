#!/usr/bin/env bash
# Runs a command (default: the test suite) against the sanitizer build, with
# the sanitizer runtimes preloaded into the interpreter and PYTHONMALLOC=malloc,
# so that every object's memory comes from the sanitizer's allocator and a use
# after free or an overrun of an object is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
ASAN=$(g++ -print-file-name=libasan.so)
UBSAN=$(g++ -print-file-name=libubsan.so)
if [ ! -f "$ASAN" ] || [ ! -f "$UBSAN" ]; then
  echo "sanitized.sh: g++ has no libasan.so or libubsan.so; install gcc's sanitizer runtimes (Debian: libasan8 libubsan1, which g++ normally brings)" >&2
  exit 1
fi
export LD_PRELOAD="$ASAN:$UBSAN"
# The interpreter's own allocations are never freed at exit; leaks are
# measured by the soak instead. Every other sanitizer error is fatal.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export PYTHONMALLOC=malloc
export VORN_PLUGIN_BUILD="$PWD/build/sanitize"
if [ "$#" -eq 0 ]; then
  set -- .venv/bin/python -m pytest -q -p no:cacheprovider tests
fi
exec "$@"
