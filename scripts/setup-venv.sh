#!/usr/bin/env bash
# Makes a virtual environment in the checkout and installs the package into it
# from this source tree, doing only what changed since the last run:
#     scripts/setup-venv.sh [--test]
# --test also installs the test extra (pytest, hypothesis).
#
# Environment:
#   PYTHON           interpreter the environment is made with (default python3.11)
#   VORN_VENV        the environment's directory, a name in the checkout (default .venv)
#   VORN_BUILD_TYPE  CMake build type of the extension (default Release)
#
# The environment holds the build requirements too, so the extension is built
# without build isolation in a directory that stays (build/<environment name>,
# warnings as errors): a later build compiles only the files that changed, and
# when the sources, build files and settings are those of the last install,
# nothing is built or installed at all. An environment made by an interpreter
# other than PYTHON is made again.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/first-build.sh

extras=
for arg in "$@"; do
  case "$arg" in
    --test) extras=test ;;
    *) echo "setup-venv.sh: unknown argument '$arg' (usage: scripts/setup-venv.sh [--test])" >&2; exit 2 ;;
  esac
done

PYTHON=${PYTHON:-python3.11}
venv=${VORN_VENV:-.venv}
build_type=${VORN_BUILD_TYPE:-Release}
case "$venv" in
  '' | */* | . | ..) echo "setup: VORN_VENV must be a directory name in the checkout, not '$venv'" >&2; exit 2 ;;
esac
name=${venv#.}
build_dir=build/$name
py=$venv/bin/python

mkdir -p build
log=build/setup-$name.log
say() { echo "setup: $*"; }
fail() { echo "setup: $*" >&2; exit 1; }
# Runs a command with its output in the log, shown only when it fails.
quietly() {
  "$@" >"$log" 2>&1 && return 0
  tail -n 40 "$log" >&2
  return 1
}

# What makes two interpreters interchangeable for an environment and the
# extension built in it: installation, ABI (a debug build differs) and version.
identity='import sys, sysconfig; print(sys.base_prefix, sysconfig.get_config_var("SOABI"), sys.version)'
describe='import sys; print("Python", sys.version.split()[0], *["(debug build)"][:hasattr(sys, "gettotalrefcount")], "from", sys.base_prefix)'

if ! command -v "$PYTHON" >/dev/null 2>&1; then
  fail "'$PYTHON' not found. Install CPython 3.11 with its venv module (Debian: apt-get install python3.11 python3.11-venv python3.11-dev) or set PYTHON to a Python 3.11 interpreter."
fi
if ! "$PYTHON" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 11))' 2>/dev/null; then
  fail "PYTHON=$PYTHON is $("$PYTHON" --version 2>&1); this package needs CPython 3.11. Set PYTHON to a Python 3.11 interpreter."
fi
wanted=$("$PYTHON" -c "$identity")

if [ -e "$venv" ]; then
  if [ ! -f "$venv/pyvenv.cfg" ]; then
    fail "$venv exists but is not a virtual environment (no pyvenv.cfg); move it away or remove it, then run again."
  fi
  have=$("$py" -c "$identity" 2>/dev/null || true)
  if [ "$have" != "$wanted" ]; then
    if [ -n "$have" ]; then
      was=$("$py" -c "$describe")
    else
      was="an interpreter that no longer runs"
    fi
    say "$venv was made by $was, not by PYTHON=$PYTHON: making it again"
    rm -rf "$venv" "$build_dir"
  fi
fi

if [ ! -e "$venv" ]; then
  say "making $venv with $PYTHON ($("$PYTHON" -c "$describe"))"
  if ! "$PYTHON" -m venv "$venv"; then
    rm -rf "$venv"
    fail "could not make $venv. On Debian the venv module is a package of its own: apt-get install python3.11-venv"
  fi
  quietly "$py" -m pip install --quiet --upgrade pip || fail "upgrading pip in $venv failed (the whole log: $log)"
fi

# Requirements from pyproject.toml: the build system's (with CMake and Ninja,
# which an isolated build would add), the run-time ones, and the extras asked for.
requirements=$("$py" - $extras <<'EOF'
import sys, tomllib
with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)
requirements = list(project["build-system"]["requires"])
requirements.append("cmake" + project["tool"]["scikit-build"]["cmake"]["version"])
requirements.append("ninja")
requirements += project["project"]["dependencies"]
for extra in sys.argv[1:]:
    requirements += project["project"]["optional-dependencies"][extra]
print("\n".join(requirements))
EOF
)
stamp=$venv/.vorn-requirements
missing=$(comm -23 <(printf '%s\n' "$requirements" | sort -u) <(sort -u "$stamp" 2>/dev/null))
if [ -n "$missing" ]; then
  say "installing the build tools and the run-time requirements${extras:+ and the $extras extra} into $venv (about half a minute the first time)"
  mapfile -t reqs <<<"$missing"
  quietly "$py" -m pip install --quiet "${reqs[@]}" || fail "installing the requirements failed (the whole log: $log)"
  printf '%s\n' "$missing" >>"$stamp"
fi

# The package: rebuilt and reinstalled only when a source, a build file or a
# setting changed since the last install.
inputs=$( { echo "$build_type"; sha256sum CMakeLists.txt pyproject.toml README.md;
            find src -type f -print0 | sort -z | xargs -0 sha256sum; } | sha256sum)
installed=$venv/.vorn-installed
if [ -f "$installed" ] && [ "$(cat "$installed")" = "$inputs" ] &&
   "$py" -c 'import importlib.util, sys; sys.exit(importlib.util.find_spec("vorn_plugin") is None)' 2>/dev/null; then
  say "$venv is up to date (the package installed from these sources)"
  exit 0
fi
rm -f "$installed"
if [ -f "$build_dir/build.ninja" ]; then
  say "building the extension in $build_dir ($build_type; only what changed, seconds for a file or two) and installing it into $venv"
else
  # About 270 s of compiler time in all, 35 s of it for the largest file.
  say "building the extension in $build_dir ($build_type, $(first_build_estimate 270 35)) and installing it into $venv"
fi
# Ninja's progress lines show; the rest of pip's output goes to the log.
set +o pipefail
PATH="$PWD/$venv/bin:$PATH" "$py" -m pip install -v --no-build-isolation --no-deps \
  -C build-dir="$build_dir" -C cmake.build-type="$build_type" -C cmake.define.VORN_WERROR=ON . 2>&1 |
  tee "$log" | { grep --line-buffered -E '^ *\[[1-9][0-9]*/[0-9]+\] ' | sed -u 's/^ */  /' || true; }
status=${PIPESTATUS[0]}
set -o pipefail
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  fail "building or installing the package failed (the whole log: $log)"
fi
echo "$inputs" >"$installed"
say "installed the package into $venv"
