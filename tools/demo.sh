#!/usr/bin/env bash
# demo.sh — installs what is missing, builds everything and shows the
# library at work: `ryipcctl demo` starts servers in a second process and
# makes calls from its own, one line of explanation each.
# RYIPC_BUILD_DIR chooses the build tree (default: build).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}

"$here/tools/bootstrap.sh" "$build"
# Stop the prefix's Wine processes however the run ends, a failed build
# included.
trap '"$here/tools/wine-run.sh" "$build/wineprefix" --stop' EXIT
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"

# A server process and a client process under Wine, each outcome explained.
"$here/tools/wine-run.sh" "$build/wineprefix" "$build/bin/ryipcctl.exe" demo
