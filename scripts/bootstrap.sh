#!/usr/bin/env bash
# Installs and builds every third-party dependency of the project, idempotently.
#
#   native build : Debian 12 packages (-dev libraries, GoogleTest, Google Benchmark, clang for fuzzing)
#   windows builds: Debian's MinGW-w64 packages plus static libraries built here from Debian *source*
#                  packages (SQLite amalgamation, libzip) and GoogleTest built with the posix MinGW compilers,
#                  once for i686 (what ships) and once for x86_64 (the test build for machines that cannot
#                  run 32-bit programs, see tests/harness/wine-arch).
#
# Everything built lands in the cache folder (default: <repo>/.deps, git-ignored). A second run only
# checks stamps and takes seconds. Needs root for apt (uses sudo when not root and sudo exists).
#
# Result:
#   .deps/sqlite-amalgamation/   sqlite3.c + sqlite3.h (compiled into both builds, same options)
#   .deps/mingw32/{include,lib}  i686:   libsqlite3.a, libzip.a, libgtest*.a (+ cmake configs)
#   .deps/mingw64/{include,lib}  x86_64: the same
#   .deps/cmake/                 toolchain-{i686,x86_64}-w64-mingw32.cmake, mingw-prefer-static.cmake
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS_ROOT=${DEPS_ROOT:-$REPO/.deps}
JOBS=${JOBS:-$(nproc)}
SRC=$DEPS_ROOT/src BLD=$DEPS_ROOT/build STAMPS=$DEPS_ROOT/stamps LOGS=$DEPS_ROOT/logs
CMAKE_DIR=$DEPS_ROOT/cmake
export DEBIAN_FRONTEND=noninteractive
# MinGW target triplet -> prefix folder below .deps
declare -A MINGW_PREFIX=([i686-w64-mingw32]=$DEPS_ROOT/mingw32 [x86_64-w64-mingw32]=$DEPS_ROOT/mingw64)
MINGW_TARGETS=(i686-w64-mingw32 x86_64-w64-mingw32)
SUDO=""
if [ "$(id -u)" != 0 ]; then command -v sudo >/dev/null && SUDO=sudo || { echo "bootstrap: run as root (apt)" >&2; exit 1; }; fi

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
T0=$(now_ms); STEP=""; ST=0
step() { STEP="$*"; ST=$(now_ms); }
done_step() { local ms=$(( $(now_ms) - ST )); printf 'bootstrap: %-46s %5d.%01d s\n' "$STEP" $((ms/1000)) $(((ms%1000)/100)); }
logged() { local log=$1; shift; if ! "$@" >"$log" 2>&1; then echo "bootstrap FAILED: $* (log: $log)" >&2; tail -n 30 "$log" >&2; exit 1; fi; }
mkdir -p "$SRC" "$BLD" "$STAMPS" "$CMAKE_DIR" "$LOGS"
for t in "${MINGW_TARGETS[@]}"; do mkdir -p "${MINGW_PREFIX[$t]}/include" "${MINGW_PREFIX[$t]}/lib/pkgconfig"; done
. /etc/os-release

# ------------------------------------------------------------------ apt packages
PKGS=(build-essential cmake ninja-build make pkg-config tcl dpkg-dev file
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
      wine wine32:i386 wine64 xvfb xauth x11-apps imagemagick
      zlib1g-dev libzip-dev zipcmp zipmerge ziptool libgcrypt20-dev
      googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format)
PKGS_NOREC=(libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev)
missing() { local p; for p in "$@"; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' || echo "$p"; done; }
has_sources() { local f; for f in $(apt-get indextargets --format '$(FILENAME)' "Codename: $VERSION_CODENAME" 'Identifier: Sources' 2>/dev/null); do ls "$f"* >/dev/null 2>&1 && return 0; done; return 1; }

step "apt packages"
upd=0
dpkg --print-foreign-architectures | grep -qx i386 || { $SUDO dpkg --add-architecture i386; upd=1; }
if [ -z "$(apt-get indextargets --format '$(IDENTIFIER)' "Codename: $VERSION_CODENAME" 'Identifier: Sources' 2>/dev/null)" ]; then
  # Source entries for the release and updates suites only: the security pool's source files are not served here.
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$VERSION_CODENAME" "$VERSION_CODENAME" | $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  upd=1
fi
mapfile -t MISS < <(missing "${PKGS[@]}"); mapfile -t MISS_NR < <(missing "${PKGS_NOREC[@]}")
{ [ ${#MISS[@]} -gt 0 ] || [ ${#MISS_NR[@]} -gt 0 ] || ! has_sources; } && upd=1
[ $upd = 1 ] && logged "$LOGS/apt-update.log" $SUDO apt-get update
[ ${#MISS[@]} -gt 0 ] && logged "$LOGS/apt-install.log" $SUDO apt-get install -o DPkg::Lock::Timeout=600 -y -q "${MISS[@]}"
[ ${#MISS_NR[@]} -gt 0 ] && logged "$LOGS/apt-install-norec.log" $SUDO apt-get install -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends "${MISS_NR[@]}"
done_step

# ------------------------------------------------------------------ Debian source packages
srcdir() { find "$SRC" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort -V | tail -n 1; }
fetch() {
  local d; d=$(srcdir "$1")
  [ -n "$d" ] && [ -e "$STAMPS/src-$1" ] && return
  (cd "$SRC" && { apt-get source -q -o APT::Sandbox::User=root "$1" >"$LOGS/src-$1.log" 2>&1 ||
                  logged "$LOGS/src-$1-release.log" apt-get source -q -o APT::Sandbox::User=root "$1/$VERSION_CODENAME"; })
  d=$(srcdir "$1"); [ -n "$d" ] || { echo "bootstrap: apt-get source $1 gave no folder" >&2; exit 1; }
  dpkg-parsechangelog -l "$d/debian/changelog" -S Version > "$STAMPS/src-$1"
}
step "Debian sources: sqlite3 libzip"
fetch sqlite3; fetch libzip
SQLITE_SRC=$(srcdir sqlite3); LIBZIP_SRC=$(srcdir libzip)
SQLITE_VER=$(cat "$STAMPS/src-sqlite3"); LIBZIP_VER=$(cat "$STAMPS/src-libzip")
done_step

# ------------------------------------------------------------------ toolchain files
step "CMake toolchain files"
write_toolchain() {   # $1 = target triplet, $2 = processor, $3 = prefix folder name below .deps
  cat <<TC
# Windows cross build with MinGW-w64 ($2, posix thread model), fully static, tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $2)
set(CMAKE_C_COMPILER   $1-gcc-posix)
set(CMAKE_CXX_COMPILER $1-g++-posix)
set(CMAKE_RC_COMPILER  $1-windres)
set(PKG_CONFIG_EXECUTABLE $1-pkg-config CACHE FILEPATH "pkg-config for MinGW")
set(PKG_CONFIG_ARGN --static CACHE STRING "pkg-config arguments")
get_filename_component(_deps_root "\${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(DEPS_MINGW_PREFIX "\${_deps_root}/$3")
set(CMAKE_FIND_ROOT_PATH \${DEPS_MINGW_PREFIX} /usr/$1)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Windows-GNU.cmake resets the library suffixes after this file; prefer static archives from a later include.
set(CMAKE_PROJECT_INCLUDE \${CMAKE_CURRENT_LIST_DIR}/mingw-prefer-static.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
TC
}
write_toolchain i686-w64-mingw32 i686 mingw32 > "$CMAKE_DIR/toolchain-i686-w64-mingw32.cmake.new"
write_toolchain x86_64-w64-mingw32 x86_64 mingw64 > "$CMAKE_DIR/toolchain-x86_64-w64-mingw32.cmake.new"
echo 'set(CMAKE_FIND_LIBRARY_SUFFIXES .a)' > "$CMAKE_DIR/mingw-prefer-static.cmake.new"
for f in toolchain-i686-w64-mingw32.cmake toolchain-x86_64-w64-mingw32.cmake mingw-prefer-static.cmake; do
  if cmp -s "$CMAKE_DIR/$f.new" "$CMAKE_DIR/$f"; then rm "$CMAKE_DIR/$f.new"; else mv "$CMAKE_DIR/$f.new" "$CMAKE_DIR/$f"; fi
done
done_step

# ------------------------------------------------------------------ SQLite amalgamation (both builds compile it)
step "SQLite $SQLITE_VER amalgamation"
AMALG=$DEPS_ROOT/sqlite-amalgamation
if [ ! -e "$STAMPS/sqlite-amalg-$SQLITE_VER" ]; then
  rm -rf "$BLD/sqlite-amalg"; mkdir -p "$BLD/sqlite-amalg" "$AMALG"
  (cd "$BLD/sqlite-amalg" &&
   logged "$LOGS/sqlite-configure.log" "$SQLITE_SRC/configure" --disable-tcl --disable-readline --disable-editline &&
   logged "$LOGS/sqlite-amalg.log" make sqlite3.c)
  cp "$BLD/sqlite-amalg/sqlite3.c" "$BLD/sqlite-amalg/sqlite3.h" "$BLD/sqlite-amalg/sqlite3ext.h" "$AMALG/"
  touch "$STAMPS/sqlite-amalg-$SQLITE_VER"
fi
done_step

# ------------------------------------------------------------------ SQLite compiled once per toolchain, same options
SQLITE_CFLAGS="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 -DSQLITE_ENABLE_COLUMN_METADATA"
SQLITE_KEY=$(echo "$SQLITE_VER $SQLITE_CFLAGS ${MINGW_TARGETS[*]}" | md5sum | cut -c1-8)
step "SQLite static libraries (native, MinGW i686, x86_64)"
if [ ! -e "$STAMPS/sqlite-libs-$SQLITE_KEY" ]; then
  mkdir -p "$BLD/sqlite-native" "$DEPS_ROOT/native/lib" "$DEPS_ROOT/native/include"
  logged "$LOGS/sqlite-native.log" gcc $SQLITE_CFLAGS -fPIC -c "$AMALG/sqlite3.c" -o "$BLD/sqlite-native/sqlite3.o" &
  pids=($!)
  for t in "${MINGW_TARGETS[@]}"; do
    mkdir -p "$BLD/sqlite-$t"
    logged "$LOGS/sqlite-$t.log" $t-gcc-posix $SQLITE_CFLAGS -c "$AMALG/sqlite3.c" -o "$BLD/sqlite-$t/sqlite3.o" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  rm -f "$DEPS_ROOT/native/lib/libsqlite3.a"
  ar rcs "$DEPS_ROOT/native/lib/libsqlite3.a" "$BLD/sqlite-native/sqlite3.o"
  cp "$AMALG/sqlite3.h" "$AMALG/sqlite3ext.h" "$DEPS_ROOT/native/include/"
  for t in "${MINGW_TARGETS[@]}"; do
    rm -f "${MINGW_PREFIX[$t]}/lib/libsqlite3.a"
    $t-ar rcs "${MINGW_PREFIX[$t]}/lib/libsqlite3.a" "$BLD/sqlite-$t/sqlite3.o"
    cp "$AMALG/sqlite3.h" "$AMALG/sqlite3ext.h" "${MINGW_PREFIX[$t]}/include/"
  done
  echo "$SQLITE_CFLAGS" > "$DEPS_ROOT/sqlite-cflags.txt"
  touch "$STAMPS/sqlite-libs-$SQLITE_KEY"
fi
done_step

GTEST_VER=$(dpkg-query -W -f='${Version}' googletest)
for t in "${MINGW_TARGETS[@]}"; do
  PREFIX=${MINGW_PREFIX[$t]} TOOLCHAIN=$CMAKE_DIR/toolchain-$t.cmake
  # The i686 build keeps its historical stamp names, so existing caches stay valid.
  tag=-mingw; [ "$t" = i686-w64-mingw32 ] || tag=-$t
# ---------------------------------------------------------------- libzip for MinGW
  step "libzip $LIBZIP_VER for $t (static)"
  if [ ! -e "$STAMPS/libzip$tag-$LIBZIP_VER" ]; then
    rm -rf "$BLD/libzip$tag"
    logged "$LOGS/libzip$tag-configure.log" cmake -S "$LIBZIP_SRC" -B "$BLD/libzip$tag" -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
      -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
      -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
      -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
    grep -q "Found ZLIB: /usr/$t/lib/libz.a" "$LOGS/libzip$tag-configure.log" ||
      { echo "bootstrap: libzip for $t did not pick the static libz.a" >&2; exit 1; }
    logged "$LOGS/libzip$tag-build.log" cmake --build "$BLD/libzip$tag" -j "$JOBS"
    logged "$LOGS/libzip$tag-install.log" cmake --install "$BLD/libzip$tag"
    touch "$STAMPS/libzip$tag-$LIBZIP_VER"
  fi
  done_step
# ---------------------------------------------------------------- GoogleTest for MinGW
  step "GoogleTest $GTEST_VER for $t (posix)"
  if [ ! -e "$STAMPS/gtest$tag-$GTEST_VER" ]; then
    rm -rf "$BLD/gtest$tag"
    logged "$LOGS/gtest$tag-configure.log" cmake -S /usr/src/googletest -B "$BLD/gtest$tag" \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF
    logged "$LOGS/gtest$tag-build.log" cmake --build "$BLD/gtest$tag" -j "$JOBS"
    logged "$LOGS/gtest$tag-install.log" cmake --install "$BLD/gtest$tag"
    touch "$STAMPS/gtest$tag-$GTEST_VER"
  fi
  done_step
done

ms=$(( $(now_ms) - T0 ))
printf 'bootstrap: done in %d.%01d s (cache %s)\n' $((ms/1000)) $(((ms%1000)/100)) "$DEPS_ROOT"
