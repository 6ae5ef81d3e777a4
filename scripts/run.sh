#!/usr/bin/env bash
# The main job, from a fresh machine: installs the package into .venv (only
# what changed since the last run, see setup-venv.sh) and runs the example host
# application (examples/chatbot_host.py) with the host's stand-in packages from
# host/ on the path:
#     scripts/run.sh [CONFIGURATION.json]
# The argument is a configuration file in the format of
# examples/chatbot_host.json, which is used when none is given; a relative path
# is taken from the directory the script is started in.
set -euo pipefail
args=()
for arg in "$@"; do
  case "$arg" in
    /*) args+=("$arg") ;;
    *) args+=("$PWD/$arg") ;;
  esac
done
cd "$(dirname "$0")/.."
scripts/setup-venv.sh
export PYTHONPATH="$PWD/host${PYTHONPATH:+:$PYTHONPATH}"
exec .venv/bin/python examples/chatbot_host.py "${args[@]}"
