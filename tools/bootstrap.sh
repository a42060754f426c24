#!/usr/bin/env bash
# bootstrap.sh — installs what the build, the tests, the demo and the
# package need on a Debian 12 machine: CMake and make, the MinGW-w64 cross
# compilers for 32-bit and 64-bit Windows, Wine with its 32-bit and 64-bit
# parts, the GoogleTest and CLI11 sources,
# LLVM's llvm-dlltool and lld-link (the import library for Microsoft's
# linker, and its test), clang (the sanitizer build, and clang-cl with the
# Windows and C++ library headers for the check in Microsoft's ABI) and
# clang-format. Then it prepares the build tree's private Wine prefix and
# starts its wineserver.
#
# Idempotent: when everything is present it only checks and returns.
# Usage: tools/bootstrap.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$here/build"}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif command -v sudo >/dev/null 2>&1; then
  as_root() { sudo "$@"; }
else
  echo "bootstrap: need root or sudo to install packages" >&2
  exit 1
fi

# Debian packages; the tools the build runs are checked after the install.
packages=(cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64
          googletest libcli11-dev llvm lld)
# clang with its sanitizer and libFuzzer runtimes, for tools/fuzz.sh; as
# clang-cl, with Wine's Windows headers and libc++'s headers, for
# tools/msvc-check.sh; clang-format for the layout check.
packages+=(clang-14 clang-tools-14 libclang-rt-14-dev libwine-dev libc++-14-dev clang-format-14
           ninja-build)
missing=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "bootstrap: enabling the i386 architecture"
  as_root dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  have_pkg "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The -posix cross compilers are what GoogleTest needs (std::mutex).
for tool in cmake make ninja llvm-dlltool llvm-lib-14 llvm-rc-14 lld-link wine wineserver clang-cl-14 clang-format-14 \
            {i686,x86_64}-w64-mingw32-{g++-posix,gcc-posix,dlltool,windres}; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bootstrap: $tool is missing after install" >&2; exit 1; }
done

# The build tree's private Wine prefix, with its server and services started
# detached from our output (see wine-run.sh).
prefix="$build_dir/wineprefix"
[ -f "$prefix/system.reg" ] || echo "bootstrap: creating the Wine prefix $prefix"
"$here/tools/wine-run.sh" "$prefix"
echo "bootstrap: ready (Wine prefix $prefix)"
