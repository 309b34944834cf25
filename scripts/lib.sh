# Sourced by test.sh and demo.sh: stage runner with a progress line at least every 30 s, and the choice of
# the Windows test build.

# run LABEL COMMAND...: output to build/logs/LABEL.log, one summary line to the terminal; while the stage
# runs, a progress line (elapsed time and ninja's or ctest's [n/N]) every 30 seconds.
run() {
  local label=$1; shift
  local log="build/logs/$label.log" t0; t0=$(date +%s)
  : >"$log"
  ( while sleep 30; do
      last=$(tail -c 8000 "$log" 2>/dev/null | tr '\r' '\n' |
             grep -Eo '^\[[0-9]+/[0-9]+\]|^ *[0-9]+/[0-9]+ Test|^bootstrap: [^ ]+( [^ ]+)?' | tail -n 1 | tr -s ' ')
      printf '  ... %-20s %4ds %s\n' "$label" $(( $(date +%s) - t0 )) "$last"
    done ) &
  local ticker=$!
  "$@" >"$log" 2>&1
  local rc=$?
  kill "$ticker" 2>/dev/null; wait "$ticker" 2>/dev/null
  if [ $rc = 0 ]; then
    printf '%-22s ok      %4ds\n' "$label" $(( $(date +%s) - t0 ))
  else
    printf '%-22s FAILED  %4ds  (%s)\n' "$label" $(( $(date +%s) - t0 )) "$log"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
  return $rc
}

# choose_windows_build: sets Q_ARCH (win32|win64), Q_WIN_PRESET (windows|windows64) and prints the
# choice with its reason. Q_WINE_ARCH=win32|win64 forces it.
choose_windows_build() {
  local out
  out=$(tests/harness/wine-arch) || return 1
  Q_ARCH=$(sed -n 1p <<<"$out")
  if [ "$Q_ARCH" = win64 ]; then Q_WIN_PRESET=windows64; else Q_WIN_PRESET=windows; fi
  printf 'Windows tests run with the %s build (%s): %s\n' "$Q_WIN_PRESET" "$Q_ARCH" "$(sed -n 2p <<<"$out")"
}

# build_all: the bootstrap, the choice of the Windows test build, and the builds: native, i686 (always: it
# is what ships) and, where the x86_64 build is the one tested, x86_64. Stops at the first failing stage.
build_all() {
  run bootstrap scripts/bootstrap.sh || return 1
  choose_windows_build || return 1
  run configure-native cmake --preset native || return 1
  run build-native cmake --build --preset native || return 1
  run configure-windows cmake --preset windows || return 1
  run build-windows cmake --build --preset windows || return 1
  if [ "$Q_WIN_PRESET" = windows64 ]; then
    run configure-windows64 cmake --preset windows64 || return 1
    run build-windows64 cmake --build --preset windows64 || return 1
  fi
}
