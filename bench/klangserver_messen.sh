#!/usr/bin/env bash
# Measures `capture` on real sound servers next to parec, side by side in one
# run, on a private PulseAudio and a private PipeWire server (null sinks, the
# same set-up as the tests' tests/hilfen/klangserver.cpp):
#   1. with 2 and with 8 players (paplay, 48 kHz stereo tones) on the default
#      sink: CPU time and peak memory of `zavren-audio capture --rate 16000`,
#      and of `parec --rate=16000 --channels=1 --format=s16le
#      --latency-msec=20` on the sink's monitor, each over the same N seconds
#      together with the server's CPU time over those seconds (PulseAudio:
#      pulseaudio; PipeWire: pipewire + pipewire-pulse + wireplumber). Target:
#      tool + server at most 1.5 x (parec + server).
#   2. the latency from a click played to the moment the PCM that holds it
#      comes out on standard output, median and worst over 20 clicks, for the
#      tool and parec reading the same clicks at the same time. A click's
#      time is the moment the server lists the click player's stream plus
#      the click's offset in the file (the player asks for 10 ms latency), so
#      both figures carry the same small offset of the player's start.
# Usage: bench/klangserver_messen.sh [N seconds per measurement, default 60]
# The binary is build/standard/zavren-audio unless ZAVREN_AUDIO_BIN names one.
set -euo pipefail
cd "$(dirname "$0")/.."

sekunden=${1:-60}
bin=$(realpath "${ZAVREN_AUDIO_BIN:-build/standard/zavren-audio}")
[[ -x "$bin" ]] || { echo "klangserver_messen: $bin fehlt (cmake --build --preset standard)" >&2; exit 1; }
for p in pulseaudio pipewire pipewire-pulse wireplumber dbus-daemon pactl paplay parec python3; do
  command -v "$p" >/dev/null || { echo "klangserver_messen: $p fehlt (scripts/setup)" >&2; exit 1; }
done
takt=$(getconf CLK_TCK)

# Every variable that could lead a process to another server goes.
for v in $(env | sed -n 's/^\(PULSE_[A-Z_]*\|PIPEWIRE_[A-Z_]*\|DBUS_SESSION_BUS_ADDRESS\|ZAVREN_AUDIO_SIMULATION\)=.*/\1/p'); do
  unset "$v"
done

dir=""
pids=()
spieler=()
aufraeumen() {
  local p
  for p in "${spieler[@]}" "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${spieler[@]}" "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  spieler=()
  pids=()
  [[ -n "$dir" ]] && rm -rf "$dir"
  dir=""
}
trap aufraeumen EXIT

# A tone as a 16-bit stereo WAV, or clicks (one every 0.5 s from 1 s on).
wav() {  # pfad frequenz|klicks sekunden
  python3 - "$@" <<'PY'
import math, struct, sys, array, random
pfad, art, sek = sys.argv[1], sys.argv[2], float(sys.argv[3])
rate = 48000; n = int(sek * rate); d = array.array('h', bytes(4 * n))
if art == 'klicks':
    for k in range(20):
        i = int((1.0 + 0.5 * k) * rate)
        for j in range(i, i + 24):
            d[2 * j] = d[2 * j + 1] = 29000
else:
    f = float(art); w = 2 * math.pi * f / rate
    for i in range(n):
        s = int(round(0.1 * 32767 * math.sin(w * i) + random.random() - random.random()))
        d[2 * i] = d[2 * i + 1] = s
b = d.tobytes()
fmt = struct.pack('<HHIIHH', 1, 2, rate, rate * 4, 4, 16)
koerper = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(b)) + b
open(pfad, 'wb').write(b'RIFF' + struct.pack('<I', len(koerper)) + koerper)
PY
}

server_starten() {  # pulseaudio|pipewire
  dir=$(mktemp -d /tmp/zavren-messen-XXXXXX)
  chmod 700 "$dir"
  local konfig=$dir/heim/.config
  mkdir -p "$konfig/pulse" "$konfig/pipewire/pipewire.conf.d" "$konfig/wireplumber/main.lua.d" \
    "$konfig/wireplumber/bluetooth.lua.d" "$dir/heim/.local/state" "$dir/dateien"
  echo "autospawn = no" >"$dir/client.conf"
  export XDG_RUNTIME_DIR=$dir HOME=$dir/heim XDG_CONFIG_HOME=$konfig XDG_STATE_HOME=$dir/heim/.local/state
  export PULSE_CLIENTCONFIG=$dir/client.conf
  unset PULSE_SERVER PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
  if [[ $1 == pulseaudio ]]; then
    printf 'default-sample-rate = 44100\nalternate-sample-rate = 44100\n' >"$konfig/pulse/daemon.conf"
    cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native
load-module module-null-sink sink_name=zavren_senke_a rate=48000 channels=2
load-module module-null-sink sink_name=zavren_senke_b rate=44100 channels=2
load-module module-null-source source_name=zavren_mikrofon rate=48000 channels=1
set-default-sink zavren_senke_a
EOF
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
      --use-pid-file=no --log-level=error 2>/dev/null &
    pids+=($!)
  else
    cat >"$konfig/pipewire/pipewire.conf.d/50-zavren-geraete.conf" <<'EOF'
context.objects = [
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "zavren_senke_a"
      media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 48000 object.linger = true } }
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "zavren_senke_b"
      media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 44100 object.linger = true } }
]
EOF
    printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
      >"$konfig/wireplumber/main.lua.d/99-zavren.lua"
    echo 'bluez_monitor.enabled = false' >"$konfig/wireplumber/bluetooth.lua.d/99-zavren.lua"
    export PIPEWIRE_RUNTIME_DIR=$dir DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile 2>/dev/null &
    pids+=($!)
    until [[ -S $dir/bus ]]; do sleep 0.02; done
    pipewire 2>/dev/null &
    pids+=($!)
    until [[ -S $dir/pipewire-0 ]]; do sleep 0.02; done
    wireplumber 2>/dev/null &
    pids+=($!)
    pipewire-pulse 2>/dev/null &
    pids+=($!)
  fi
  export PULSE_SERVER=unix:$dir/pulse/native
  local i
  for ((i = 0; i < 1000; i++)); do
    pactl list short sinks 2>/dev/null | grep -q zavren_senke_b && break
    sleep 0.02
  done
  for ((i = 0; i < 500; i++)); do
    [[ $(pactl get-default-sink 2>/dev/null) == zavren_senke_a ]] && break
    pactl set-default-sink zavren_senke_a 2>/dev/null || true
    sleep 0.02
  done
  pactl set-sink-volume zavren_senke_a 100%
}

# The server's processes (not the session bus) and their CPU ticks so far.
server_pids() {
  local p
  for p in "${pids[@]}"; do
    case $(cat "/proc/$p/comm" 2>/dev/null) in pulseaudio | pipewire | pipewire-pulse | wireplumber) echo "$p" ;; esac
  done
}
server_takte() {
  local summe=0 p felder
  for p in $(server_pids); do
    felder=$(sed 's/^.*) //' "/proc/$p/stat")
    set -- $felder
    summe=$((summe + ${12} + ${13}))
  done
  echo "$summe"
}

spieler_starten() {  # anzahl
  local i f
  for ((i = 0; i < $1; i++)); do
    f=$dir/dateien/ton-$i.wav
    [[ -f $f ]] || wav "$f" $((400 + 150 * i)) $((sekunden + 20))
    paplay "$f" &
    spieler+=($!)
  done
  until (($(pactl list short sink-inputs | wc -l) >= $1)); do sleep 0.02; done
}
spieler_beenden() {
  local p
  for p in "${spieler[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${spieler[@]}"; do wait "$p" 2>/dev/null || true; done
  spieler=()
}

# One process for N seconds: "user+sys seconds, peak RSS MiB, server seconds".
messen() {  # befehl...
  local vorher nachher
  vorher=$(server_takte)
  /usr/bin/time -f '%U %S %M' -o "$dir/zeit" timeout -s TERM "$sekunden" "$@" </dev/null >/dev/null 2>"$dir/fehler" || true
  nachher=$(server_takte)
  read -r u s kb < <(tail -n 1 "$dir/zeit")
  awk -v u="$u" -v s="$s" -v kb="$kb" -v t=$((nachher - vorher)) -v hz="$takt" \
    'BEGIN { printf "%.2f %.1f %.2f\n", u + s, kb / 1024, t / hz }'
}

# Reads PCM from standard input and prints, for each click, the wall-clock
# time (ns) at which the chunk holding it arrived.
klick_leser='
import os, sys, time, array
schwelle = 0.25 * 32768; zuletzt = -1e18; rest = b""
while True:
    b = os.read(0, 65536)
    if not b: break
    t = time.time_ns(); b = rest + b; n = len(b) // 2; rest = b[2 * n:]
    s = array.array("h", b[:2 * n])
    if max(map(abs, s), default=0) >= schwelle and t - zuletzt > 250e6:
        print(t, flush=True); zuletzt = t
'

latenz() {  # art
  wav "$dir/dateien/klicks.wav" klicks 11.5
  mkfifo "$dir/pcm-tool" "$dir/pcm-parec"
  python3 -c "$klick_leser" <"$dir/pcm-tool" >"$dir/klick-tool" &
  local leser1=$!
  python3 -c "$klick_leser" <"$dir/pcm-parec" >"$dir/klick-parec" &
  local leser2=$!
  "$bin" capture --rate 16000 </dev/null >"$dir/pcm-tool" 2>"$dir/latenz-fehler" &
  local tool=$!
  parec --device=zavren_senke_a.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=20 \
    >"$dir/pcm-parec" &
  local rec=$!
  until grep -q '"art":"bereit"' "$dir/latenz-fehler" 2>/dev/null; do sleep 0.02; done
  sleep 1
  paplay --latency-msec=10 "$dir/dateien/klicks.wav" &
  local spieler_pid=$!
  local start
  until (($(pactl list short sink-inputs | wc -l) >= 1)); do sleep 0.005; done
  start=$(date +%s%N)
  wait "$spieler_pid" || true
  sleep 1
  kill -TERM "$tool" "$rec" 2>/dev/null || true
  wait "$tool" "$rec" "$leser1" "$leser2" 2>/dev/null || true
  local wer
  for wer in tool parec; do
    awk -v start="$start" '{ printf "%.1f\n", ($1 - start) / 1e6 - (1000 + 500 * (NR - 1)) }' "$dir/klick-$wer" |
      sort -n | awk -v wer="$wer" -v art="$1" '{ v[NR] = $1 }
        END { if (NR == 0) { printf "%-10s %-6s Latenz: keine Klicks gefunden\n", art, wer; exit }
              printf "%-10s %-6s Latenz Klick bis PCM (%d Klicks): Median %.0f ms, schlechtester %.0f ms\n",
                     art, wer, NR, v[int((NR + 1) / 2)], v[NR] }'
  done
}

echo "klangserver_messen: je Messung $sekunden s; $(nproc) Kerne; $(date -u +%FT%TZ)"
printf '%-10s %-7s | %-30s | %-30s | %s\n' "Server" "Spieler" "capture: CPU s, RSS MiB, Server s" \
  "parec: CPU s, RSS MiB, Server s" "(capture+Server)/(parec+Server)"
for art in pulseaudio pipewire; do
  server_starten "$art"
  for n in 2 8; do
    spieler_starten "$n"
    read -r tc tm ts < <(messen "$bin" capture --rate 16000)
    read -r pc pm ps < <(messen parec --device=zavren_senke_a.monitor --rate=16000 --channels=1 --format=s16le \
      --latency-msec=20)
    verh=$(awk -v a="$tc" -v b="$ts" -v c="$pc" -v d="$ps" 'BEGIN { printf "%.2f", (a + b) / (c + d) }')
    printf '%-10s %-7s | %-30s | %-30s | %s\n' "$art" "$n" "$tc $tm $ts" "$pc $pm $ps" "$verh"
    spieler_beenden
  done
  latenz "$art"
  aufraeumen
done
