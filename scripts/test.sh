#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests and fuzz targets, then the Windows tests and
# end-to-end scenarios under Wine. Exit status is non-zero when anything fails.
# Logs: build/logs/. Test artifacts (screenshots, installed trees, logs of scenarios): build/windows/artifacts/.
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
mkdir -p build/logs
start=$(date +%s)
status=0

run() {   # $1 = label, rest = command; output to build/logs/<label>.log, summary to the terminal
  local label=$1; shift
  local t0; t0=$(date +%s)
  if "$@" >"build/logs/$label.log" 2>&1; then
    printf '%-22s ok      %4ds\n' "$label" $(( $(date +%s) - t0 ))
  else
    printf '%-22s FAILED  %4ds  (build/logs/%s.log)\n' "$label" $(( $(date +%s) - t0 )) "$label"
    tail -n 40 "build/logs/$label.log" | sed 's/^/    /'
    status=1
    return 1
  fi
}

run bootstrap scripts/bootstrap.sh || exit 1
run configure-native cmake --preset native || exit 1
run build-native cmake --build --preset native || exit 1
run configure-windows cmake --preset windows || exit 1
run build-windows cmake --build --preset windows || exit 1
run test-native ctest --preset native
grep -E 'tests passed|tests failed' build/logs/test-native.log | sed 's/^/    /'
run test-windows ctest --preset windows
grep -E 'tests passed|tests failed' build/logs/test-windows.log | sed 's/^/    /'
grep -E '^\s+[0-9]+ - ' build/logs/test-native.log build/logs/test-windows.log | sed 's/^/    failed: /'
printf 'all done in %ds: %s\n' $(( $(date +%s) - start )) "$([ $status = 0 ] && echo PASSED || echo FAILED)"
exit $status
