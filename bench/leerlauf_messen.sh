#!/usr/bin/env bash
# Measures what `capture` costs while it simply records: one process plays a
# steady tone on the simulated audio system (48000 Hz, converted to 16000 Hz),
# the host reads standard output through a pipe. After a warm-up of 2 s, the
# per-thread figures of /proc/<pid>/task/<tid>/ are taken twice, N seconds
# apart:
#   - CPU: utime + stime from `stat` (clock ticks) and, finer, the run time in
#     nanoseconds from `schedstat`;
#   - wake-ups: the growth of voluntary_ctxt_switches in `status` (a thread
#     that sleeps and is woken again switches out voluntarily once).
# The simulated system's input thread stands for the device's real-time
# thread: it is listed, but not counted as the tool's own. It carries the name
# of the control queue's thread that started it; the control queue's own
# thread is the older one (the lower thread id).
# Usage: bench/leerlauf_messen.sh [N seconds, default 20]
# The binary is build/standard/zavren-audio unless ZAVREN_AUDIO_BIN names one.
set -euo pipefail
cd "$(dirname "$0")/.."

sekunden=${1:-20}
bin=${ZAVREN_AUDIO_BIN:-build/standard/zavren-audio}
unset ZAVREN_AUDIO_DIAGNOSE
[[ -x "$bin" ]] || { echo "leerlauf_messen: $bin fehlt (cmake --build --preset standard)" >&2; exit 1; }

tmp=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
cat >"$tmp/szenario.json" <<'EOF'
{
  "beschreibung": "Ein Prozess spielt einen steten Ton von 440 Hz auf einem Gerät mit 48000 Hz.",
  "geraete": [{"objekt": 50, "uid": "BuiltInSpeakerDevice", "rate": 48000}],
  "standard_ausgabe": 50,
  "prozesse": [
    {"objekt": 100, "pid": 4100, "bundle": "com.example.anruf", "ausgabe": true,
     "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.3}}
  ]
}
EOF
export ZAVREN_AUDIO_SIMULATION="$tmp/szenario.json"

mkfifo "$tmp/pcm"
cat "$tmp/pcm" >/dev/null &
"$bin" capture </dev/null >"$tmp/pcm" 2>"$tmp/ereignisse" &
pid=$!
for ((i = 0; i < 500; i++)); do
  grep -q '"art":"bereit"' "$tmp/ereignisse" 2>/dev/null && break
  sleep 0.01
done
grep -q '"art":"bereit"' "$tmp/ereignisse" || { echo "leerlauf_messen: kein bereit" >&2; cat "$tmp/ereignisse" >&2; exit 1; }
sleep 2

# One line per thread: tid name ticks nanoseconds voluntary-switches.
schnappschuss() {
  local t
  for t in /proc/"$pid"/task/*; do
    local tid=${t##*/}
    local name stat sched frei
    name=$(tr ' ' '_' <"$t/comm")
    stat=$(sed 's/^.*) //' "$t/stat")  # fields from the third on; the name may hold blanks
    sched=$(cut -d' ' -f1 "$t/schedstat")
    frei=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")
    awk -v tid="$tid" -v n="$name" -v s="$sched" -v f="$frei" '{ print tid, n, $12 + $13, s, f }' <<<"$stat"
  done
}

schnappschuss >"$tmp/vorher"
t0=${EPOCHREALTIME/[.,]/}
sleep "$sekunden"
schnappschuss >"$tmp/nachher"
t1=${EPOCHREALTIME/[.,]/}
kill -TERM "$pid"
wait "$pid" || true
pid=

tck=$(getconf CLK_TCK)
awk -v dauer_us=$((t1 - t0)) -v tck="$tck" '
  NR == FNR { vt[$1] = $3; vn[$1] = $4; vf[$1] = $5; next }
  {
    tid = $1; name[tid] = $2
    dt[tid] = $3 - (tid in vt ? vt[tid] : 0)
    dn[tid] = $4 - (tid in vn ? vn[tid] : 0)
    df[tid] = $5 - (tid in vf ? vf[tid] : 0)
    if ($2 == "zavren-audio.st" && (steuer == "" || tid + 0 < steuer + 0)) steuer = tid
  }
  END {
    s = dauer_us / 1e6
    printf "Messung: %.1f s Aufnahme (ein Ton, 48000 -> 16000 Hz)\n", s
    printf "%-8s %-16s %10s %10s %10s %12s\n", "tid", "Faden", "CPU ms", "% Kern", "Ticks ms", "Wecker/s"
    zeilen = "sort -n"
    for (tid in name) {
      eingang = (name[tid] == "zavren-audio.st" && tid != steuer)
      printf "%-8s %-16s %10.2f %10.3f %10d %12.1f%s\n", tid, name[tid], dn[tid] / 1e6, dn[tid] / 1e7 / s,
             dt[tid] * 1000 / tck, df[tid] / s, eingang ? "  (simuliertes Eingangsgeraet)" : "" | zeilen
      if (!eingang) { cpu += dn[tid]; ticks += dt[tid]; wecker += df[tid] }
    }
    close(zeilen)
    printf "Eigene Faeden: %.3f %% eines Kerns (utime+stime: %.3f %%), %.1f Wecker/s (%.2f je 20-ms-Takt)\n",
           cpu / 1e7 / s, ticks / tck * 100 / s, wecker / s, wecker / s / 50
  }' "$tmp/vorher" "$tmp/nachher"
