#!/usr/bin/env bash
# Runs every benchmark of the native build (build/native/bench; their sources are in src/<part>/bench).
# Benchmarks print their ratios against a baseline measured in the same run.
set -uo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
cmake --preset native >/dev/null && cmake --build --preset native >/dev/null || exit 1
mkdir -p build/logs
for b in build/native/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true 2>&1 | tee "build/logs/bench-$(basename "$b").log"
done
exit 0
