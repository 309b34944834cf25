# Sourced by the Wine harness scripts: where Debian's Wine loaders are. The `wine` command always picks
# the 32-bit loader when it is installed, so each architecture is started through its own loader.
q_wine32_loader() {
  local f
  f=$(dpkg -L wine32:i386 2>/dev/null | grep -m1 '/wine$') || true
  [ -n "$f" ] && [ -x "$f" ] && echo "$f"
}
q_wine64_loader() {
  local f
  f=$(command -v wine64 2>/dev/null) || f=$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$') || true
  [ -n "$f" ] && [ -x "$f" ] && echo "$f"
}
