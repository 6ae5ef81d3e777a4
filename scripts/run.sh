#!/usr/bin/env bash
# The main job, from a fresh machine: installs the package into .venv and runs
# the example host application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-venv.sh
exec .venv/bin/python examples/list_modules.py
