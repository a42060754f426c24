#!/usr/bin/env bash
# package.sh — installs what is missing, builds the release of ryipc for
# 32-bit and 64-bit Windows and writes, for each width, the release archive
# ryipc-VERSION-win32.zip (win64) with the stripped install tree, and
# beside it ryipc-VERSION-win32-symbols.zip with the PDBs of its DLL and
# its tool, for Visual Studio and WinDbg; and SHA256SUMS of all four.
# The release is built by clang and lld for the MinGW-w64 target
# (cmake/*-clang.cmake), which write the PDBs that GCC cannot; only the
# library, the tool and the examples are built (-DRYIPC_BUILD_TESTS=OFF).
# The images and the archives carry the time of the commit (or
# SOURCE_DATE_EPOCH when it is set), so one commit gives the same bytes.
# Usage: tools/package.sh [OUT_DIR]   (default: packages)
# RYIPC_PACKAGE_BUILD_DIR chooses where the two build trees go (default:
# build-package).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$here/packages"}
trees=${RYIPC_PACKAGE_BUILD_DIR:-"$here/build-package"}
mkdir -p "$out" "$trees"
out=$(cd "$out" && pwd)

# A tree configured with another toolchain (a build of this script from
# before the release was clang's) cannot be switched: it is made anew.
for tree in "win32:i686-w64-mingw32" "win64:x86_64-w64-mingw32"; do
  cache="$trees/${tree%%:*}/CMakeCache.txt"
  toolchain="$here/cmake/${tree##*:}-clang.cmake"
  if [ -f "$cache" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$cache"; then
    rm -rf "${trees:?}/${tree%%:*}"
  fi
done
"$here/tools/bootstrap.sh" "$trees/win32" >/dev/null
trap '"$here/tools/wine-run.sh" "$trees/win32/wineprefix" --stop' EXIT
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH

archives=()
for tree in "win32:i686-w64-mingw32" "win64:x86_64-w64-mingw32"; do
  dir="$trees/${tree%%:*}"
  cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/${tree##*:}-clang.cmake" \
    -DRYIPC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j"$(nproc)" >/dev/null
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -B "$dir/packages" >/dev/null)
  cmake --build "$dir" --target symbols >/dev/null
  for archive in "$dir"/packages/*.zip; do
    cp "$archive" "$out/"
    archives+=("$(basename "$archive")")
  done
done
(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
for archive in "${archives[@]}"; do echo "wrote $out/$archive"; done
echo "wrote $out/SHA256SUMS"
