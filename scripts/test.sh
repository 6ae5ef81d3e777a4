#!/usr/bin/env bash
# The whole test suite, from a fresh machine, in stages:
#   release build      .venv with the package and its test extra; the suite;
#                      a short fuzz run (tools/fuzz.sh installs atheris)
#   sanitizer build    address/undefined-behaviour build in build/sanitize; the
#                      leak soak at small counts, a short fuzz run and the suite
#                      on it (scripts/sanitized.sh)
#   debug interpreter  Debian's python3.11-dbg (installed with apt-get when
#                      missing), .venv-dbg with a Debug build of the package for
#                      it, and the suite there
# Each stage prints a heading; a stage whose prerequisite failed is skipped,
# the others still run. At the end one line per stage gives its result; each
# stage's output is kept in build/test/. Exits non-zero when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/test
rm -rf "$logs"
mkdir -p "$logs"
total=10
keys=()
declare -A title result summary took log

# stage KEY NEEDS TITLE ESTIMATE COMMAND...: runs COMMAND as stage KEY unless a
# stage in NEEDS (space-separated keys) did not pass.
stage() {
  local key=$1 needs=$2 name=$3 estimate=$4
  shift 4
  keys+=("$key")
  local n=${#keys[@]}
  title[$key]="$n. $name"
  log[$key]=$logs/$(printf '%02d' "$n")-$key.log
  local dep
  for dep in $needs; do
    if [ "${result[$dep]}" != passed ]; then
      result[$key]=skipped
      summary[$key]="needs: ${title[$dep]}"
      took[$key]=0
      printf '\n==== [%d/%d] %s: skipped (%s did not pass)\n' "$n" "$total" "$name" "${title[$dep]}"
      return 0
    fi
  done
  printf '\n==== [%d/%d] %s (%s)\n' "$n" "$total" "$name" "$estimate"
  local start=$SECONDS status
  set +o pipefail
  "$@" 2>&1 | tee "${log[$key]}"
  status=${PIPESTATUS[0]}
  set -o pipefail
  took[$key]=$((SECONDS - start))
  summary[$key]=$(grep -v '^[[:space:]]*$' "${log[$key]}" | tail -n 1 | cut -c 1-110 || true)
  if [ "$status" -eq 0 ]; then
    result[$key]=passed
  else
    result[$key]=FAILED
    summary[$key]="exit status $status (${log[$key]}): ${summary[$key]}"
    printf '==== [%d/%d] %s: FAILED (exit status %d)\n' "$n" "$total" "$name" "$status" >&2
  fi
}

pytest=(-m pytest -q -p no:cacheprovider tests)

stage setup "" "release build: .venv with the package and its test extra" \
  "up to 3 minutes the first time, seconds afterwards" scripts/setup-venv.sh --test
stage suite "setup" "release build: test suite" "under a minute" .venv/bin/python "${pytest[@]}"
stage fuzz "setup" "release build: fuzz ModelName.from_string" "30 s" tools/fuzz.sh 30
stage san-build "setup" "sanitizer build: build/sanitize" \
  "up to 3 minutes the first time, seconds afterwards" scripts/build-sanitized.sh
stage san-soak "san-build" "sanitizer build: leak soak" "about 15 s" \
  scripts/sanitized.sh .venv/bin/python tools/soak.py --calls 50000 --cycles 100 --handlers 2000
stage san-fuzz "san-build" "sanitizer build: fuzz ModelName.from_string" "30 s" scripts/sanitized.sh tools/fuzz.sh 30
stage san-suite "san-build" "sanitizer build: test suite" "about a minute" scripts/sanitized.sh
stage dbg-python "" "debug interpreter: Debian's python3.11-dbg" \
  "half a minute when apt-get installs it" scripts/install-debug-python.sh
stage dbg-setup "dbg-python" "debug interpreter: .venv-dbg with a Debug build of the package" \
  "up to 3 minutes the first time, seconds afterwards" \
  env PYTHON=python3.11d VORN_VENV=.venv-dbg VORN_BUILD_TYPE=Debug scripts/setup-venv.sh --test
stage dbg-suite "dbg-setup" "debug interpreter: test suite" "a minute or two" .venv-dbg/bin/python "${pytest[@]}"

if [ "${#keys[@]}" -ne "$total" ]; then
  echo "test.sh: ran ${#keys[@]} stages, expected $total" >&2
  exit 1
fi
printf '\n==== results\n'
failed=()
skipped=0
for key in "${keys[@]}"; do
  printf '%-8s %-66s %5ss  %s\n' "${result[$key]}" "${title[$key]}" "${took[$key]}" "${summary[$key]}"
  case "${result[$key]}" in
    FAILED) failed+=("${title[$key]}") ;;
    skipped) skipped=$((skipped + 1)) ;;
  esac
done
if [ "${#failed[@]}" -ne 0 ]; then
  printf 'test.sh: FAILED:' >&2
  printf ' [%s]' "${failed[@]}" >&2
  printf '; %d stage(s) skipped because of it\n' "$skipped" >&2
  exit 1
fi
echo "test.sh: all $total stages passed"
