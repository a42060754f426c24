#!/usr/bin/env bash
# package.sh — installs what is missing, builds ryipc for 32-bit and 64-bit
# Windows and writes both release archives, ryipc-VERSION-win32.zip and
# ryipc-VERSION-win64.zip, each the stripped install tree of its width, and
# SHA256SUMS beside them. Only the library, the tool and the examples are
# built (-DRYIPC_BUILD_TESTS=OFF).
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

"$here/tools/bootstrap.sh" "$trees/win32" >/dev/null
trap '"$here/tools/wine-run.sh" "$trees/win32/wineprefix" --stop' EXIT
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH

archives=()
for tree in "win32:i686-w64-mingw32" "win64:x86_64-w64-mingw32"; do
  dir="$trees/${tree%%:*}"
  cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/${tree##*:}.cmake" \
    -DRYIPC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j"$(nproc)" >/dev/null
  (cd "$dir" && cpack -B "$dir/packages" >/dev/null)
  for archive in "$dir"/packages/*.zip; do
    cp "$archive" "$out/"
    archives+=("$(basename "$archive")")
  done
done
(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
for archive in "${archives[@]}"; do echo "wrote $out/$archive"; done
echo "wrote $out/SHA256SUMS"
