#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs the package into
# .venv, runs the suite on it, then builds the sanitizer variant and runs the
# suite again on that build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-venv.sh
.venv/bin/python -m pytest -q -p no:cacheprovider tests
scripts/build-sanitized.sh
scripts/sanitized.sh
