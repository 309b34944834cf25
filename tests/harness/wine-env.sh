# Sourced by the Wine harness scripts. Everything lives below the build folder; the user's own prefix
# and home folders are never touched.
Q_BUILD="@CMAKE_BINARY_DIR@"
Q_WINE_DIR="$Q_BUILD/wine"
export WINEARCH=win32
export WINEDEBUG=${Q_WINEDEBUG:--all}
# No Mono/Gecko download offers; no crash dialog for crashing children.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
q_prefix_for() {   # $1 = user name or empty for the current user
  if [ -z "${1:-}" ]; then echo "$Q_WINE_DIR/prefix"; else echo "$Q_WINE_DIR/prefix-$1"; fi
}
export WINEPREFIX=$(q_prefix_for "")
if [ -f "$Q_WINE_DIR/display" ]; then export DISPLAY=$(cat "$Q_WINE_DIR/display"); fi
