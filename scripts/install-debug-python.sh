#!/usr/bin/env bash
# Installs Debian's debug build of CPython 3.11 (python3.11d: Py_DEBUG, the
# interpreter's own assertions) with the venv module and the headers that
# building the package for it needs, unless they are installed already.
# Needs root and Debian's package archive.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(python3.11-dbg python3.11-venv python3.11-dev)
installed=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -c "install ok installed" || true)
if [ "$installed" -eq "${#packages[@]}" ] && command -v python3.11d >/dev/null; then
  echo "debug interpreter: $(python3.11d --version 2>&1) (python3.11d) is installed"
  exit 0
fi
if ! command -v apt-get >/dev/null; then
  echo "debug interpreter: this stage needs Debian's ${packages[*]}, and there is no apt-get here" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "debug interpreter: not installed; as root, run: apt-get update && apt-get install -y ${packages[*]}" >&2
  exit 1
fi
mkdir -p build
log=build/apt.log
echo "debug interpreter: installing ${packages[*]} with apt-get (about half a minute)"
if ! { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "debug interpreter: apt-get failed (the whole log: $log)" >&2
  exit 1
fi
echo "debug interpreter: $(python3.11d --version 2>&1) (python3.11d) installed"
