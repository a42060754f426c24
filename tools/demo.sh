#!/usr/bin/env bash
# demo.sh — installs what is missing, builds everything and shows the
# library: for now, the DLL's export table and imports.
# RYIPC_BUILD_DIR chooses the build tree (default: build).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}

"$here/tools/bootstrap.sh" "$build"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
trap '"$here/tools/wine-run.sh" "$build/wineprefix" --stop' EXIT

echo
echo "== $build/bin/ryipc.dll"
i686-w64-mingw32-objdump -p "$build/bin/ryipc.dll" |
  awk '/DLL Name:/ { print "imports " $3 }
       /^Ordinal Base/ { base = $3 }
       /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
       table && /^\t\[/ { gsub(/[\[\]]/, ""); printf "export  @%-3d %s\n", $1 + base, $2; next }
       table { table = 0 }' | sort -k1,1 -k2,2V
