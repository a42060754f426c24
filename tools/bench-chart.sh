#!/usr/bin/env bash
# bench-chart.sh — measures round trips with `ryipcctl bench` (ryipc clear
# and encrypted, a plain pipe, a same-calls pipe, a minimal framed pipe) and
# writes the figures as JSON and a latency chart as PNG into docs/bench/,
# named by the date.
# Usage: tools/bench-chart.sh [CALLS]   (default 5000 per size and implementation)
# Needs a build (tools/test.sh or tools/demo.sh), python3 and gnuplot (gnuplot-nox).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${RYIPC_BUILD_DIR:-"$here/build"}
calls=${1:-5000}
command -v gnuplot >/dev/null || { echo "bench-chart: install gnuplot-nox first" >&2; exit 1; }

out="$here/docs/bench"
mkdir -p "$out"
trap '"$here/tools/wine-run.sh" "$build/wineprefix" --stop' EXIT
json=$(mktemp)
"$here/tools/wine-run.sh" "$build/wineprefix" "$build/bin/ryipcctl.exe" bench \
  --size 0,64,1024,4096,16384,65536 --calls "$calls" --processes \
  --key 000102030405060708090a0b0c0d0e0f --json | tr -d '\r' >"$json"
date=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["date"])' "$json")
mv "$json" "$out/round-trips-$date.json"

data=$(mktemp)
python3 - "$out/round-trips-$date.json" >"$data" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
print("# size ryipc ryipc_encrypted plain same_calls minimal_framed (p50 latency, microseconds)")
for r in doc["results"]:
    print(r["size"], r["ryipc"]["p50_us"], r["ryipc_encrypted"]["p50_us"],
          r["plain"]["p50_us"], r["same_calls"]["p50_us"], r["minimal_framed"]["p50_us"])
PY
machine=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["machine"])' "$out/round-trips-$date.json")
gnuplot <<GP
set terminal pngcairo size 960,560 font "sans,10"
set output "$out/round-trips-$date.png"
set title "Round-trip latency (median) against payload size, server in a second process\n$date, $machine, under Wine"
set xlabel "payload bytes each way"
set ylabel "microseconds per round trip"
set key top left
set grid ytics
set style data linespoints
set yrange [0:*]
plot "$data" using 0:2:xtic(1) title "ryipc", \
     "" using 0:3 title "ryipc encrypted", \
     "" using 0:6 title "minimal framed pipe (same bytes and writes, one reused event)", \
     "" using 0:5 title "pipe with the same system calls", \
     "" using 0:4 title "plain pipe ping-pong"
GP
rm -f "$data"
echo "wrote $out/round-trips-$date.json and $out/round-trips-$date.png"
