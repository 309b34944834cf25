# Sourced by the Wine harness scripts. Everything lives below the build folder; the user's own prefix
# and home folders are never touched. The build decides the prefix's architecture: the i686 build runs
# in a 32-bit prefix, the x86_64 test build in a 64-bit one started through Wine's 64-bit loader.
Q_BUILD="@CMAKE_BINARY_DIR@"
Q_WINE_DIR="$Q_BUILD/wine"
. "$(dirname "${BASH_SOURCE[0]}")/wine-loaders.sh"
export WINEARCH=@Q_WINE_ARCH@
if [ "$WINEARCH" = win64 ]; then
  Q_WINE=$(q_wine64_loader)
  [ -n "$Q_WINE" ] || { echo "Wine's 64-bit loader is missing (package wine64)" >&2; return 1 2>/dev/null || exit 1; }
  export WINELOADER=$Q_WINE
else
  Q_WINE=wine
fi
export Q_WINE
export WINEDEBUG=${Q_WINEDEBUG:--all}
# No Mono/Gecko download offers; no crash dialog for crashing children.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
q_prefix_for() {   # $1 = user name or empty for the current user
  if [ -z "${1:-}" ]; then echo "$Q_WINE_DIR/prefix"; else echo "$Q_WINE_DIR/prefix-$1"; fi
}
export WINEPREFIX=$(q_prefix_for "")
if [ -f "$Q_WINE_DIR/display" ]; then export DISPLAY=$(cat "$Q_WINE_DIR/display"); fi
# A server search of a program under test never leaves the loopback network: by default it asks a port on
# the loopback broadcast address where nothing answers; tests that start servers set their own target.
export QV_DISCOVERY=${QV_DISCOVERY:-127.255.255.255:9}
