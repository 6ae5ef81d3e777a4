#!/usr/bin/env bash
# Benchmarks of the hot paths and of import, each beside a baseline measured
# in the same run (bench/README.md). From a fresh machine: sets up .venv and
# installs the package from this tree, then prints the table. Arguments go to
# bench/run.py (--quick, --only KEY..., --list).
#
# VORN_PLUGIN_BUILD=<build dir> measures the shared object in that build
# directory instead of the installed package; an existing .venv is then reused
# as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${VORN_PLUGIN_BUILD:-}" ] || [ ! -x .venv/bin/python ]; then
  scripts/setup-venv.sh
fi
exec .venv/bin/python bench/run.py "$@"
