#!/usr/bin/env bash
# Measures `capture` as a whole process on the simulated audio system
# (tests/capture/szenarien/anruf.json: two processes playing at 48000 Hz,
# converted to 16000 Hz):
#   1. CPU time and peak memory for a run of N seconds, CPU scaled to one
#      minute of audio (the figure includes the simulated audio system, which
#      runs inside the same process and computes the tones);
#   2. the time from SIGTERM to the end of the process, over R runs.
# Usage: bench/capture_messen.sh [N seconds, default 30] [R runs, default 10]
# The binary is build/standard/zavren-audio unless ZAVREN_AUDIO_BIN names one.
set -euo pipefail
cd "$(dirname "$0")/.."

sekunden=${1:-30}
laeufe=${2:-10}
bin=${ZAVREN_AUDIO_BIN:-build/standard/zavren-audio}
export ZAVREN_AUDIO_SIMULATION=tests/capture/szenarien/anruf.json
unset ZAVREN_AUDIO_DIAGNOSE

[[ -x "$bin" ]] || { echo "capture_messen: $bin fehlt (cmake --build --preset standard)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1. CPU and memory. `timeout` ends the run with SIGTERM, as the host does;
# /usr/bin/time reports the resources of everything it waited for.
/usr/bin/time -f '%U %S %M' -o "$tmp/zeit" \
  timeout -s TERM "$sekunden" "$bin" capture </dev/null >"$tmp/pcm" 2>"$tmp/ereignisse" || true
read -r user sys rss_kb < <(tail -n 1 "$tmp/zeit")
bytes=$(stat -c %s "$tmp/pcm")
awk -v u="$user" -v s="$sys" -v n="$sekunden" -v kb="$rss_kb" -v b="$bytes" 'BEGIN {
  audio = b / 32000
  printf "Lauf: %d s, %.1f s Audio bei 16000 Hz\n", n, audio
  printf "CPU: %.2f s user + %.2f s system = %.3f s je Minute Audio (%.2f %% eines Kerns)\n",
         u, s, (u + s) / audio * 60, (u + s) / audio * 100
  printf "Spitzenspeicher (RSS): %.1f MiB\n", kb / 1024
}'

# 2. SIGTERM to exit, after a second of capture each time.
dauern=()
for ((i = 0; i < laeufe; i++)); do
  "$bin" capture </dev/null >/dev/null 2>"$tmp/err" &
  pid=$!
  until grep -q '"art":"bereit"' "$tmp/err" 2>/dev/null; do sleep 0.01; done
  sleep 1
  # Builtins only between the two clock readings: no fork in the measurement.
  t0=${EPOCHREALTIME/[.,]/}
  kill -TERM "$pid"
  wait "$pid" || true
  t1=${EPOCHREALTIME/[.,]/}
  dauern+=($((t1 - t0)))
done
printf '%s\n' "${dauern[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "SIGTERM bis Ende (%d Läufe): Median %.1f ms, schlechtester %.1f ms\n",
         NR, v[int((NR + 1) / 2)] / 1000, v[NR] / 1000
}'
