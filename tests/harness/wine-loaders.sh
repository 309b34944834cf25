# Sourced by the Wine harness scripts: where Debian's Wine loaders are. The `wine` command always picks
# the 32-bit loader when it is installed, so each architecture is started through its own loader.
#
# `dpkg -L` lists folders as well as files, and Wine's library folder (".../wine") comes before the loader
# file inside it (".../wine/wine"): only an executable regular file counts.
q_first_executable_file() {
  local f
  while IFS= read -r f; do
    [ -f "$f" ] && [ -x "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}
q_wine32_loader() {
  dpkg -L wine32:i386 2>/dev/null | grep '/wine$' | q_first_executable_file
}
q_wine64_loader() {
  { command -v wine64 2>/dev/null; dpkg -L wine64 2>/dev/null | grep '/wine64$'; } | q_first_executable_file
}
