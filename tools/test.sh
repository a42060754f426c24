#!/usr/bin/env bash
# test.sh — installs what is missing, builds ryipc for 32-bit and for 64-bit
# Windows and runs every test of both under Wine, the cross-width tests
# included (each build's client against the other width's server).
# Usage: tools/test.sh [extra ctest arguments, given to both runs]
# RYIPC_BUILD_DIR and RYIPC_BUILD64_DIR choose the build trees (default:
# build and build64); each has its own Wine prefix.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}
build64=${RYIPC_BUILD64_DIR:-"$here/build64"}
mkdir -p "$build" "$build64"
build=$(cd "$build" && pwd)
build64=$(cd "$build64" && pwd)

"$here/tools/bootstrap.sh" "$build"
"$here/tools/bootstrap.sh" "$build64"
# Stop the prefixes' Wine processes however the run ends, a failed build
# included.
trap '"$here/tools/wine-run.sh" "$build/wineprefix" --stop; "$here/tools/wine-run.sh" "$build64/wineprefix" --stop' EXIT
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i686-w64-mingw32.cmake" \
  -DRYIPC_BUILD_TESTS=ON -DRYIPC_PEER_BIN_DIR="$build64/bin" >/dev/null
# The host build of the portable core does not depend on the width: the
# 32-bit tree runs it.
cmake -S "$here" -B "$build64" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/x86_64-w64-mingw32.cmake" \
  -DRYIPC_BUILD_TESTS=ON -DRYIPC_PEER_BIN_DIR="$build/bin" -DRYIPC_HOST_FUZZ=OFF >/dev/null
# Both trees before either run: each run starts the other's programs.
cmake --build "$build" -j"$(nproc)"
cmake --build "$build64" -j"$(nproc)"

# Under load Wine now and then loses a process before it has started (the
# test then fails at once, with "ShellExecuteEx failed: Internal error" or
# error 1359): a test that fails runs once more, and both runs stay in the
# log, so a test that fails now and then still shows.
status=0
echo "== win32 ($build)"
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -j"$(nproc)" "$@" || status=1
echo "== win64 ($build64)"
ctest --test-dir "$build64" --output-on-failure --repeat until-pass:2 -j"$(nproc)" "$@" || status=1
exit "$status"
