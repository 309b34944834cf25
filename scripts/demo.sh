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
build_all || exit 1
exec demo/run-demo "build/$Q_WIN_PRESET" build/native
