#!/usr/bin/env bash
# Builds everything and runs the suite's main job: builds the demo installation medium and installs the
# demo product silently under Wine, then prints what was installed. Until the wizard can install, it builds
# and lists the Windows programs.
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
mkdir -p build/logs
step() { local label=$1; shift; if ! "$@" >"build/logs/$label.log" 2>&1; then
  echo "$label FAILED (build/logs/$label.log)"; tail -n 30 "build/logs/$label.log"; exit 1; fi; echo "$label ok"; }
step bootstrap scripts/bootstrap.sh
step configure-native cmake --preset native
step build-native cmake --build --preset native
step configure-windows cmake --preset windows
step build-windows cmake --build --preset windows
if [ -x demo/run-demo ]; then
  exec demo/run-demo
fi
echo "Windows programs built (build/windows/bin):"
while read -r f; do [ -n "$f" ] && printf '  %-28s %8d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"; done < build/windows/programs.txt
echo "Release tools built (build/native/bin):"
ls build/native/bin 2>/dev/null | sed 's/^/  /'
