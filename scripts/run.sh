#!/usr/bin/env bash
# The main job, from a fresh machine: installs the package into .venv and runs
# the example host application (examples/chatbot_host.py) with the host's
# stand-in packages from host/ on the path. Arguments go to the example (a
# configuration file other than the one it ships).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-venv.sh
export PYTHONPATH="$PWD/host${PYTHONPATH:+:$PYTHONPATH}"
exec .venv/bin/python examples/chatbot_host.py "$@"
