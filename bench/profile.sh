#!/usr/bin/env bash
# Profiles one benchmark path, so an optimisation pass can see where the native
# bodies spend their time.
#
#   bench/profile.sh KEY [ITERATIONS]
#
# KEY: a case key (`.venv/bin/python bench/run.py --list`), "import" or
# "import-baseline" (bench/baseline_models.py, the import's baseline).
# Uses `perf record` when hardware counters work (perf stat -e instructions),
# otherwise callgrind, counting only the iterations (the warm-up and the
# interpreter's start are not instrumented; bench/callgrind_switch.c switches
# the instrumentation). Output goes to build/profile/
# (VORN_PROFILE_DIR). Set VORN_PLUGIN_BUILD to a RelWithDebInfo build
# directory for source-level names; VORN_PROFILER=callgrind forces callgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
key=${1:?usage: bench/profile.sh KEY [ITERATIONS]; keys: .venv/bin/python bench/run.py --list}
iterations=${2:-}
out=${VORN_PROFILE_DIR:-build/profile}
mkdir -p "$out"
[ -x .venv/bin/python ] || scripts/setup-venv.sh
py=.venv/bin/python
# The same dict and set layouts in every run, so that two builds compare.
export PYTHONHASHSEED=${PYTHONHASHSEED:-0}

counters_work() {
  perf stat -x, -e instructions true 2>&1 >/dev/null | grep -q '^[0-9]'
}

if [ "${VORN_PROFILER:-}" != callgrind ] && command -v perf >/dev/null && counters_work; then
  data="$out/$key.perf.data"
  perf record -q -g -o "$data" -- "$py" bench/profile_target.py "$key" "${iterations:-200000}"
  perf report -i "$data" --stdio --no-children --percent-limit 0.5 2>/dev/null | head -120
  echo "perf data: $data (perf report -i $data)"
  exit 0
fi

command -v valgrind >/dev/null || { echo "neither working perf counters nor valgrind" >&2; exit 1; }
shim="$out/callgrind_switch.so"
if ${CC:-cc} -shared -fPIC -O1 -o "$shim" bench/callgrind_switch.c 2>/dev/null; then
  instr=(--instr-atstart=no)
else
  echo "could not build bench/callgrind_switch.c (valgrind/callgrind.h missing?): the whole run is counted" >&2
  shim=""
  instr=()
fi
result="$out/$key.callgrind"
VORN_CALLGRIND_SHIM="$shim" valgrind --tool=callgrind "${instr[@]}" --callgrind-out-file="$result" \
  "$py" bench/profile_target.py "$key" "${iterations:-2000}" 2> "$out/$key.valgrind.log" \
  || { tail -20 "$out/$key.valgrind.log" >&2; exit 1; }
echo "== inclusive cost (top functions)"
callgrind_annotate --inclusive=yes "$result" 2>/dev/null | sed -n '1,70p'
echo "== exclusive cost (top functions)"
callgrind_annotate "$result" 2>/dev/null | sed -n '/^Ir/,$p' | sed -n '1,45p'
echo "callgrind data: $result (callgrind_annotate / kcachegrind)"
