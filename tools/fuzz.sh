#!/usr/bin/env bash
# Fuzzes ModelName.from_string with atheris for SECONDS (default 60):
#     tools/fuzz.sh [SECONDS] [libFuzzer options...]
# Installs atheris into .venv when it is missing (needs the .venv of
# scripts/setup-venv.sh). The extension comes from VORN_PLUGIN_BUILD when set
# (scripts/sanitized.sh tools/fuzz.sh 30 fuzzes the sanitizer build), else the
# installed package. The corpus grows in build/fuzz/corpus; inputs that fail
# are written to build/fuzz/artifacts/ and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ "$#" -gt 0 ] && shift
python=.venv/bin/python
if ! env -u LD_PRELOAD "$python" -c "import atheris" 2>/dev/null; then
  echo "fuzz: installing atheris into .venv (seconds)"
  env -u LD_PRELOAD "$python" -m pip install --quiet "atheris>=2.3"
fi
corpus=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
env -u LD_PRELOAD "$python" tools/fuzz_model_name.py --seed "$corpus"
log=$(mktemp)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -f "$log"' EXIT
echo "fuzz: ModelName.from_string for ${seconds}s from a corpus of $(ls "$corpus" | wc -l) inputs${VORN_PLUGIN_BUILD:+ (extension in $VORN_PLUGIN_BUILD)}"
status=0
"$python" tools/fuzz_model_name.py -max_total_time="$seconds" -timeout=20 -rss_limit_mb=6144 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$@" "$corpus" >"$log" 2>&1 &
pid=$!
# A progress line every 10 seconds, with the input count of the fuzzer's last
# report (it reports at powers of two and at new coverage).
elapsed=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
  if [ $((elapsed % 10)) -eq 0 ]; then
    runs=$(grep -aoE "^#[0-9]+" "$log" | tail -n 1 || true); runs=${runs:-#0}
    echo "fuzz: ${elapsed}s of ${seconds}s, at least ${runs#\#} inputs run"
  fi
done
wait "$pid" || status=$?
pid=
grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^Done [0-9]+ runs|^stat::number_of_executed_units|^stat::peak_rss_mb|==ERROR|Uncaught Python exception|AssertionError|^ +(got|expected) " "$log" || true
if [ "$status" -ne 0 ]; then
  echo "fuzz: failed (status $status); full log:" >&2
  tail -n 60 "$log" >&2
  exit "$status"
fi
echo "fuzz: passed (${seconds}s, corpus $(ls "$corpus" | wc -l) inputs)"
