#!/usr/bin/env bash
# package.sh — installs what is missing, builds ryipc for 32-bit and 64-bit
# Windows and writes both release archives, ryipc-VERSION-win32.zip and
# ryipc-VERSION-win64.zip, each the install tree of its width.
# RYIPC_BUILD_DIR and RYIPC_BUILD64_DIR choose the build trees (default:
# build and build64); the archives go to their packages/ directories.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}
build64=${RYIPC_BUILD64_DIR:-"$here/build64"}

"$here/tools/bootstrap.sh" "$build" >/dev/null
trap '"$here/tools/wine-run.sh" "$build/wineprefix" --stop' EXIT
for tree in "$build:i686-w64-mingw32" "$build64:x86_64-w64-mingw32"; do
  dir=${tree%%:*}
  cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/${tree##*:}.cmake" >/dev/null
  cmake --build "$dir" -j"$(nproc)" >/dev/null
  cmake --build "$dir" --target package | grep 'generated' | sed 's/^CPack: - package: /wrote /; s/ generated\.$//'
done
