#!/usr/bin/env bash
# fuzz.sh — builds the portable core for this Linux host with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer (tests/host), runs its
# unit tests, then runs the frame fuzzer for SECONDS (default 60) and
# prints libFuzzer's final line, "#N DONE cov: X ft: Y ...": N inputs run,
# X code edges and Y features covered. Needs no Wine.
# Usage: tools/fuzz.sh [SECONDS]
# RYIPC_HOST_BUILD_DIR chooses the build tree (default: build-host). The
# inputs the fuzzer adds go to its corpus/ there, the kept seeds
# (tests/host/corpus) are only read, and an input that breaks a rule is
# written to its artifacts/ and fails the run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_HOST_BUILD_DIR:-"$here/build-host"}
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

compiler=$(command -v clang++-14 || command -v clang++ || true)
# GoogleTest's project asks for a C compiler too; clang's, so that no other
# compiler need be installed.
c_compiler=$(command -v clang-14 || command -v clang || true)
if [ -z "$compiler" ] || [ -z "$c_compiler" ]; then
  echo "fuzz: clang and clang++ are missing (tools/bootstrap.sh installs them)" >&2
  exit 1
fi

cmake -S "$here/tests/host" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_C_COMPILER="$c_compiler" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

mkdir -p "$build/corpus" "$build/artifacts"
log="$build/fuzz.log"
echo "fuzz: running the frame fuzzer for $seconds s"
status=0
"$build/ryipc_frame_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$here/tests/host/corpus" \
  >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "fuzz: the fuzzer failed ($status); the input is in $build/artifacts" >&2
  exit 1
fi
if ! grep -E '^#[0-9]+[[:space:]]+DONE' "$log"; then
  tail -n 20 "$log" >&2
  echo "fuzz: no final line in $log" >&2
  exit 1
fi
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
