#!/usr/bin/env bash
# Builds everything and runs the suite's main job: builds the demo installation medium and installs the
# demo product silently under Wine, then prints what was installed. Where this machine cannot run 32-bit
# programs, the medium is made from the x86_64 test build and installed under 64-bit Wine
# (tests/harness/wine-arch decides; Q_WINE_ARCH=win32|win64 forces the choice).
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
mkdir -p build/logs
. scripts/lib.sh
run bootstrap scripts/bootstrap.sh || exit 1
choose_windows_build || exit 1
run configure-native cmake --preset native || exit 1
run build-native cmake --build --preset native || exit 1
run configure-windows cmake --preset windows || exit 1
run build-windows cmake --build --preset windows || exit 1
if [ "$Q_WIN_PRESET" = windows64 ]; then
  run configure-windows64 cmake --preset windows64 || exit 1
  run build-windows64 cmake --build --preset windows64 || exit 1
fi
exec demo/run-demo "build/$Q_WIN_PRESET" build/native
