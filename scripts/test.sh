#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests and fuzz targets, then the Windows tests and
# end-to-end scenarios under Wine. Exit status is non-zero when anything fails.
# The i686 Windows build (what ships) is always built and its programs checked; its tests run under Wine
# where this machine runs 32-bit programs, otherwise the x86_64 build of the same sources is built and
# tested under 64-bit Wine (tests/harness/wine-arch decides; Q_WINE_ARCH=win32|win64 forces the choice).
# Logs: build/logs/. Test artifacts (screenshots, installed trees, logs of scenarios):
# build/windows/artifacts/ or build/windows64/artifacts/.
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
mkdir -p build/logs
. scripts/lib.sh
start=$(date +%s)
status=0

build_all || exit 1
run test-native ctest --preset native || status=1
grep -E 'tests passed|tests failed' build/logs/test-native.log | sed 's/^/    /'
if [ "$Q_WIN_PRESET" = windows64 ]; then
  # The shipped i686 programs are checked without running them.
  run check-windows-i686 ctest --preset windows -R '^windows_programs_are_static_gui_pe$' || status=1
fi
run "test-$Q_WIN_PRESET" ctest --preset "$Q_WIN_PRESET" || status=1
grep -E 'tests passed|tests failed' "build/logs/test-$Q_WIN_PRESET.log" | sed 's/^/    /'
grep -E '^\s+[0-9]+ - ' build/logs/test-native.log "build/logs/test-$Q_WIN_PRESET.log" | grep -v '(Disabled)$' | sed 's/^/    failed: /'
printf 'all done in %ds: %s\n' $(( $(date +%s) - start )) "$([ $status = 0 ] && echo PASSED || echo FAILED)"
exit $status
