#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs the package into
# .venv, runs the suite on it and a short fuzz run, then builds the sanitizer
# variant and runs on that build the leak soak at small counts, a short fuzz
# run and the suite again (tools/fuzz.sh installs atheris into .venv when
# missing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-venv.sh
.venv/bin/python -m pytest -q -p no:cacheprovider tests
tools/fuzz.sh 30
scripts/build-sanitized.sh
scripts/sanitized.sh .venv/bin/python tools/soak.py --calls 50000 --cycles 100 --handlers 2000
scripts/sanitized.sh tools/fuzz.sh 30
scripts/sanitized.sh
