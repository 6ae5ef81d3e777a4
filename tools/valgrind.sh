#!/usr/bin/env bash
# valgrind memcheck of the loading tests and of the soak at small counts:
#     tools/valgrind.sh [soak options...]
#                       (default: --calls 300 --cycles 3 --handlers 30 --warmup 2)
# Runs on the extension in VORN_PLUGIN_BUILD when set (not a sanitizer build),
# else on the installed package, with PYTHONMALLOC=malloc so that memcheck sees
# every allocation, following the fresh interpreters the tests start. Fails
# when any process reports an invalid read, write or free; other reports are
# counted and listed. Logs stay in build/valgrind/.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
fi
if [ "$#" -eq 0 ]; then
  set -- --calls 300 --cycles 3 --handlers 30 --warmup 2
fi
logs="$PWD/build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
export PYTHONMALLOC=malloc
memcheck=(valgrind --tool=memcheck --leak-check=no --track-origins=yes --num-callers=30 --error-limit=no
          --suppressions="$PWD/tools/valgrind-python.supp" --trace-children=yes
          "--trace-children-skip=*/nm,*/g++,*/cc,*/ld,*/as,*/collect2,*/uname,*/ldconfig*"
          --log-file="$logs/%q{VG_RUN}.%p.log")
status=0
VG_RUN=loading "${memcheck[@]}" .venv/bin/python -m pytest -q -p no:cacheprovider tests/test_loading.py || status=$?
VG_RUN=soak "${memcheck[@]}" .venv/bin/python tools/soak.py "$@" || status=$?

invalid=$(cat "$logs"/*.log | grep -cE "^==[0-9]+== (Invalid (read|write|free)|Mismatched free|Source and destination overlap)" || true)
uninitialised=$(cat "$logs"/*.log | grep -cE "^==[0-9]+== (Conditional jump|Use of uninitialised|Syscall param)" || true)
# Where each uninitialised value was made: the first frame that is no allocator.
origins=$(cat "$logs"/*.log | awk '
  /Uninitialised value was created/ { looking = 1; next }
  looking && /^==[0-9]+== +(at|by) / {
    name = $4
    if (name !~ /^(malloc|calloc|realloc|_?PyMem_|_?PyObject_(Malloc|Calloc|Realloc)|tracemalloc_|_PyMem_Debug|operator)/) {
      print name; looking = 0
    }
    next
  }
  { looking = 0 }' | sort | uniq -c | sort -rn || true)
errors=$(cat "$logs"/*.log | grep -oE "ERROR SUMMARY: [0-9]+ errors" | awk '{n += $3} END {print n + 0}')
echo "valgrind: $(ls "$logs" | wc -l) processes checked, $errors unsuppressed error reports:"
echo "  $invalid invalid reads/writes/frees, $uninitialised uses of uninitialised values, made by:"
echo "${origins:-  (none)}"
if [ "$invalid" -ne 0 ]; then
  grep -lE "Invalid (read|write|free)|Mismatched free" "$logs"/*.log >&2
  exit 1
fi
exit "$status"
