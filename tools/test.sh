#!/usr/bin/env bash
# test.sh — installs what is missing, builds everything and runs every test
# under Wine. Usage: tools/test.sh [extra ctest arguments]
# RYIPC_BUILD_DIR chooses the build tree (default: build).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}

"$here/tools/bootstrap.sh" "$build"
# Stop the prefix's Wine processes however the run ends, a failed build
# included.
trap '"$here/tools/wine-run.sh" "$build/wineprefix" --stop' EXIT
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i686-w64-mingw32.cmake" \
  -DRYIPC_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
