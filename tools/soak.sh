#!/usr/bin/env bash
# soak.sh [FRAMES] — a long attack on a live server: the hostile-peer tests
# with FRAMES mutated frames in all (default 1000000, half in clear and half
# keyed), and every other attack (storms, stalls, idle connections, killed
# peers) repeated for FRAMES / 50000 rounds. Each test prints its figures.
#
# It runs the tests built in build/ (or RYIPC_BUILD_DIR), copied aside with
# a Wine prefix of their own, so that building or testing meanwhile does not
# disturb it. RYIPC_SOAK_SEED chooses the mutations' seed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}
frames=${1:-1000000}
rounds=$(( frames / 50000 > 0 ? frames / 50000 : 1 ))

work=$(mktemp -d "${TMPDIR:-/tmp}/ryipc-soak.XXXXXX")
trap '"$here/tools/wine-run.sh" "$work/wineprefix" --stop; rm -rf "$work"' EXIT
cp "$build/bin/ryipc_api_tests.exe" "$build/bin/ryipc.dll" "$work/"

export RYIPC_SOAK_FRAMES=$(( (frames + 1) / 2 ))
export RYIPC_SOAK_ROUNDS=$rounds
echo "soak: $frames frames, $rounds rounds of the other attacks"
start=$(date +%s)
status=0
"$here/tools/wine-run.sh" "$work/wineprefix" "$work/ryipc_api_tests.exe" \
  --gtest_filter='*Hostile*' || status=$?
echo "soak: ended with status $status after $(( $(date +%s) - start )) s"
exit "$status"
