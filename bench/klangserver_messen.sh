#!/usr/bin/env bash
# Measures `capture` on real sound servers against what a user would run
# instead, a `parec` of the sink's monitor, side by side in one run, on a
# private PulseAudio and a private PipeWire server (null sinks, the set-up of
# tests/hilfen/klangserver.cpp, with PulseAudio's suspend-on-idle loaded as on
# a desktop). Every figure is taken over a window of N seconds after a warm-up
# of 2 s, each process's CPU together with the server's over the same window
# (PulseAudio: pulseaudio; PipeWire: pipewire + pipewire-pulse + wireplumber):
#   1. 2 and 8 players (steady tones, one pacat each) on the default sink:
#      `zavren-audio capture --rate 16000` against `parec --rate=16000
#      --channels=1 --format=s16le --latency-msec=20` and `--latency-msec=50`
#      on the sink's monitor, and the capture with one of the players
#      excluded (--ignoriere-pid) against parec at 20 ms;
#   2. nothing playing: the server alone, then the capture: CPU as a share of
#      one core, and whether the sink is SUSPENDED at the window's end
#      (`pactl list short sinks`) with and without it;
#   3. the tool's wake-ups per second (voluntary context switches of all
#      its threads, /proc/<pid>/task/*/status: each is a sleep that ended),
#      beside them its preemptions (involuntary switches: the thread was
#      running and the scheduler gave the core to another, which on a
#      shared machine is the server's or a neighbour's doing, not a wake-up),
#      and its peak memory (VmHWM); the raw figures also hold each window's
#      wake-ups per thread (lines "<server> <players> faeden_<measurement>",
#      one name:tid=per-second field per thread, busiest first);
#   4. click to the frame that holds it: 20 clicks played with 30 ms latency
#      while the capture and parec at 20 ms read the same sink, the time from
#      the click (the moment the server lists the click player's stream plus
#      the click's offset in its file) to the moment the chunk holding it
#      arrives on the reader's pipe; median and worst of each click's time in
#      the tool less its time in parec (a player that falls behind its file
#      delays a click for both alike).
# Each measurement is repeated and the median reported; a table prints the
# figures with their targets.
#
# Usage: bench/klangserver_messen.sh
#   ZAVREN_MESSEN_SEKUNDEN        window length, default 60
#   ZAVREN_MESSEN_WIEDERHOLUNGEN  repetitions, default 3 (the median counts)
#   ZAVREN_AUDIO_BIN              the binary, default build/standard/zavren-audio
# A quick smoke run: ZAVREN_MESSEN_SEKUNDEN=5 ZAVREN_MESSEN_WIEDERHOLUNGEN=1.
# The raw figures stay in the file the last line names.
set -euo pipefail
cd "$(dirname "$0")/.."

sekunden=${ZAVREN_MESSEN_SEKUNDEN:-60}
wiederholungen=${ZAVREN_MESSEN_WIEDERHOLUNGEN:-3}
bin=$(realpath "${ZAVREN_AUDIO_BIN:-build/standard/zavren-audio}")
[[ -x "$bin" ]] || { echo "klangserver_messen: $bin fehlt (cmake --build --preset standard)" >&2; exit 1; }
for p in pulseaudio pipewire pipewire-pulse wireplumber dbus-daemon pactl paplay pacat parec python3; do
  command -v "$p" >/dev/null || { echo "klangserver_messen: $p fehlt (scripts/setup)" >&2; exit 1; }
done
takt=$(getconf CLK_TCK)
unset ZAVREN_AUDIO_DIAGNOSE

# Every variable that could lead a process to another server goes.
for v in $(env | sed -n 's/^\(PULSE_[A-Z_]*\|PIPEWIRE_[A-Z_]*\|DBUS_SESSION_BUS_ADDRESS\|ZAVREN_AUDIO_SIMULATION\)=.*/\1/p'); do
  unset "$v"
done

ergebnisse=$(mktemp /tmp/zavren-klangserver-messen-XXXXXX.txt)
dir=""
pids=()
spieler=()
spieler_beenden() {
  local p
  for p in "${spieler[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${spieler[@]}"; do wait "$p" 2>/dev/null || true; done
  spieler=()
}
aufraeumen() {
  local p
  spieler_beenden
  for ((p = ${#pids[@]} - 1; p >= 0; p--)); do kill -TERM "${pids[p]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  [[ -n "$dir" ]] && rm -rf "$dir"
  dir=""
}
trap aufraeumen EXIT

# Sounds, 48 kHz 16-bit stereo: a steady tone of one second to be played in
# a loop (whole periods, so the loop has no seam), raw; or a WAV of 20
# clicks, one every 0.53 s from 1 s on: not a whole number of 100 ms
# frames apart, so the clicks fall at every place of their frames and one
# run does not measure a single frame phase.
klang() {  # pfad frequenz|klicks
  python3 - "$@" <<'PY'
import array, math, struct, sys
pfad, art = sys.argv[1], sys.argv[2]
rate = 48000
if art == 'klicks':
    n = int(11.6 * rate); d = array.array('h', bytes(4 * n))
    for k in range(20):
        i = int((1.0 + 0.53 * k) * rate)
        for j in range(i, i + 24):
            d[2 * j] = d[2 * j + 1] = 29000
    b = d.tobytes()
    fmt = struct.pack('<HHIIHH', 1, 2, rate, rate * 4, 4, 16)
    koerper = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(b)) + b
    open(pfad, 'wb').write(b'RIFF' + struct.pack('<I', len(koerper)) + koerper)
else:
    w = 2 * math.pi * float(art) / rate; d = array.array('h', bytes(4 * rate))
    for i in range(rate):
        d[2 * i] = d[2 * i + 1] = int(round(0.1 * 32767 * math.sin(w * i)))
    open(pfad, 'wb').write(d.tobytes())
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
load-module module-suspend-on-idle
set-default-sink zavren_senke_a
EOF
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
      --use-pid-file=no --log-level=error 2>/dev/null &
    pids+=($!)
  else
    cat >"$konfig/pipewire/pipewire.conf.d/50-zavren-geraete.conf" <<'EOF'
context.objects = [
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "zavren_senke_a"
      media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 48000 object.linger = true
      monitor.channel-volumes = true } }
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "zavren_senke_b"
      media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 44100 object.linger = true
      monitor.channel-volumes = true } }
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

# CPU ticks (utime + stime) of one process, 0 once it is gone.
takte() {
  local felder
  felder=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  set -- $felder
  echo $((${12} + ${13}))
}
server_takte() {
  local summe=0 p
  for p in "${pids[@]}"; do
    case $(cat "/proc/$p/comm" 2>/dev/null) in
      pulseaudio | pipewire | pipewire-pulse | wireplumber) summe=$((summe + $(takte "$p"))) ;;
    esac
  done
  echo "$summe"
}
# Context switches of all threads of a process: "wake-ups preemptions"
# (voluntary, involuntary).
wechsel() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v + 0, n + 0 }'
}
# Per thread: "tid name wake-ups" (a name's blanks become "_").
faden_wechsel() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" -v name="$(tr ' ' '_' <"$t/comm" 2>/dev/null)" \
      '/^voluntary_ctxt_switches/ { s += $2 } END { if (name != "") print tid, name, s + 0 }' \
      "$t/status" 2>/dev/null || true  # the thread ended meanwhile
  done
}
spitze_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
senke_zustand() { pactl list short sinks | awk '$2 == "zavren_senke_a" { print $NF }'; }

spieler_starten() {  # anzahl
  local i f
  for ((i = 0; i < $1; i++)); do
    f=$dir/dateien/ton-$i.raw
    [[ -f $f ]] || klang "$f" $((400 + 150 * i))
    # The loop ends when pacat is gone (cat then fails on the broken pipe).
    (while cat "$f"; do :; done) | pacat --playback --raw --format=s16le --rate=48000 --channels=2 &
    spieler+=($!)
  done
  until (($(pactl list short sink-inputs | wc -l) >= $1)); do sleep 0.02; done
}

# One process over one window: prints "CPU-s Server-s Weckrufe/s RSS-MiB
# Verdraengungen/s" (CPU and server over the window, wake-ups and
# preemptions over the window, peak memory at its end). With a mark, the warm-up starts once standard error holds it.
fenster() {  # marke|- befehl...
  local marke=$1
  shift
  "$@" </dev/null >/dev/null 2>"$dir/fehler" &
  local p=$!
  if [[ $marke != - ]]; then
    until grep -q "$marke" "$dir/fehler"; do
      kill -0 "$p" 2>/dev/null || { echo "klangserver_messen: $1 endete: $(cat "$dir/fehler")" >&2; exit 1; }
      sleep 0.05
    done
  fi
  sleep 2
  local c0 s0 w0 v0 t0 c1 s1 w1 v1 t1 kib
  faden_wechsel "$p" >"$dir/faeden-0"
  c0=$(takte "$p") s0=$(server_takte) t0=$(date +%s%N)
  read -r w0 v0 < <(wechsel "$p")
  sleep "$sekunden"
  c1=$(takte "$p") s1=$(server_takte) t1=$(date +%s%N) kib=$(spitze_kib "$p")
  read -r w1 v1 < <(wechsel "$p")
  faden_wechsel "$p" >"$dir/faeden-1"
  # Threads that started during the window count from zero; those that
  # ended are not in it.
  awk -v t=$((t1 - t0)) 'NR == FNR { vorher[$1] = $3; next }
    { printf "%s:%s=%.1f\n", $2, $1, ($3 - vorher[$1]) / (t / 1e9) }' "$dir/faeden-0" "$dir/faeden-1" |
    sort -t= -k2 -g -r | tr '\n' ' ' >"$dir/faeden"
  kill -TERM "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  awk -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v w=$((w1 - w0)) -v v=$((v1 - v0)) -v t=$((t1 - t0)) -v hz="$takt" \
    -v kib="$kib" 'BEGIN { printf "%.3f %.3f %.1f %.1f %.1f\n", c / hz, s / hz, w / (t / 1e9), kib / 1024, v / (t / 1e9) }'
}

# The server alone over one window: "Server-s".
leer_fenster() {
  sleep 2
  local s0 s1
  s0=$(server_takte)
  sleep "$sekunden"
  s1=$(server_takte)
  awk -v s=$((s1 - s0)) -v hz="$takt" 'BEGIN { printf "%.3f\n", s / hz }'
}

# A window's wake-ups per thread (fenster leaves them behind) follow its line.
notiere() {  # art spieler messung werte...
  echo "$*" >>"$ergebnisse"
  if [[ -s $dir/faeden ]]; then
    echo "$1 $2 faeden_$3 $(cat "$dir/faeden")" >>"$ergebnisse"
    rm -f "$dir/faeden"
  fi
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

klicks() {  # art
  [[ -f $dir/dateien/klicks.wav ]] || klang "$dir/dateien/klicks.wav" klicks
  rm -f "$dir/pcm-tool" "$dir/pcm-parec"
  mkfifo "$dir/pcm-tool" "$dir/pcm-parec"
  python3 -c "$klick_leser" <"$dir/pcm-tool" >"$dir/klick-tool" &
  local leser1=$!
  python3 -c "$klick_leser" <"$dir/pcm-parec" >"$dir/klick-parec" &
  local leser2=$!
  # parec first, and a while before the clicks: a recording that starts on
  # a suspended PulseAudio null sink gets its data late for a while, which
  # would be in both figures.
  parec --device=zavren_senke_a.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=20 \
    >"$dir/pcm-parec" &
  local rec=$!
  "$bin" capture --rate 16000 </dev/null >"$dir/pcm-tool" 2>"$dir/klick-fehler" &
  local tool=$!
  until grep -q '"art":"bereit"' "$dir/klick-fehler" 2>/dev/null; do sleep 0.02; done
  sleep 2
  paplay --latency-msec=30 "$dir/dateien/klicks.wav" &
  local spieler_pid=$!
  local start i
  until (($(pactl list short sink-inputs | wc -l) >= 1)); do sleep 0.005; done
  start=$(date +%s%N)
  wait "$spieler_pid" || true
  # Until both readers have every click, or 10 s.
  for ((i = 0; i < 100; i++)); do
    (($(wc -l <"$dir/klick-tool") >= 20 && $(wc -l <"$dir/klick-parec") >= 20)) && break
    sleep 0.1
  done
  kill -TERM "$tool" "$rec" 2>/dev/null || true
  wait "$tool" "$rec" "$leser1" "$leser2" 2>/dev/null || true
  local wer
  for wer in tool parec; do
    notiere "$1" - "klick_$wer" $(awk -v start="$start" \
      '{ printf "%.1f ", ($1 - start) / 1e6 - (1000 + 530 * (NR - 1)) }' "$dir/klick-$wer")
  done
}

echo "klangserver_messen: Fenster $sekunden s, $wiederholungen Wiederholung(en); $(nproc) Kerne; $(date -u +%FT%TZ)"
for ((r = 1; r <= wiederholungen; r++)); do
  for art in pulseaudio pipewire; do
    echo "  Lauf $r, $art ..." >&2
    server_starten "$art"
    for n in 2 8; do
      spieler_starten "$n"
      notiere "$art" "$n" tool $(fenster '"art":"bereit"' "$bin" capture --rate 16000)
      notiere "$art" "$n" parec20 $(fenster - parec --device=zavren_senke_a.monitor --rate=16000 --channels=1 \
        --format=s16le --latency-msec=20)
      notiere "$art" "$n" parec50 $(fenster - parec --device=zavren_senke_a.monitor --rate=16000 --channels=1 \
        --format=s16le --latency-msec=50)
      notiere "$art" "$n" tool_ausschluss $(fenster '"art":"bereit"' "$bin" capture --rate 16000 \
        --ignoriere-pid "${spieler[0]}")
      spieler_beenden
    done
    # Nothing plays: the server alone (the sink has time to suspend during
    # its warm-up and window), then the capture.
    sleep 6
    notiere "$art" - leer_server $(leer_fenster) "$(senke_zustand)"
    notiere "$art" - leer_tool $(fenster '"art":"bereit"' "$bin" capture --rate 16000) "$(senke_zustand)"
    klicks "$art"
    aufraeumen
  done
done

python3 - "$ergebnisse" "$sekunden" <<'PY'
import statistics, sys
from collections import defaultdict
pfad, sek = sys.argv[1], float(sys.argv[2])
werte = defaultdict(list)  # (art, spieler, messung) -> list of rows
for z in open(pfad):
    f = z.split()
    if len(f) >= 3:
        werte[(f[0], f[1], f[2])].append(f[3:])

def med(art, n, messung, spalte):
    return statistics.median(float(r[spalte]) for r in werte[(art, n, messung)])

def zeile(server, spieler, was, wert, ziel, ok):
    print(f"| {server:<10} | {spieler:<7} | {was:<50} | {wert:<24} | {ziel:<22} | {'ja' if ok else 'NEIN':<8} |")

print()
print(f"| {'Server':<10} | {'Spieler':<7} | {'Messung (Median der Läufe)':<50} | {'Wert':<24} | {'Ziel':<22} | {'erreicht':<8} |")
print(f"|{'-' * 12}|{'-' * 9}|{'-' * 52}|{'-' * 26}|{'-' * 24}|{'-' * 10}|")
for art in ("pulseaudio", "pipewire"):
    for n in ("2", "8"):
        if not werte[(art, n, "tool")]:
            continue
        def summe(m):  # CPU + server per run, median of the runs
            return statistics.median(float(r[0]) + float(r[1]) for r in werte[(art, n, m)])
        tool, p20, p50, aus = summe("tool"), summe("parec20"), summe("parec50"), summe("tool_ausschluss")
        zeile(art, n, "Tool+Server / parec 20 ms+Server", f"{tool / p20:.2f} ({tool:.2f}/{p20:.2f} s)", "<= 1.0", tool <= p20)
        zeile(art, n, "Tool+Server / parec 50 ms+Server", f"{tool / p50:.2f} ({tool:.2f}/{p50:.2f} s)", "<= 1.3", tool <= 1.3 * p50)
        zeile(art, n, "einer ausgeschlossen: Tool+Server / parec 20+Server", f"{aus / p20:.2f} ({aus:.2f}/{p20:.2f} s)",
              "<= 1.3", aus <= 1.3 * p20)
        w, wp = med(art, n, "tool", 2), med(art, n, "parec20", 2)
        v, vp = med(art, n, "tool", 4), med(art, n, "parec20", 4)
        zeile(art, n, "Weckrufe/s Tool, nichts ausgeschlossen", f"{w:.0f} (parec 20: {wp:.0f})", "<= 40", w <= 40)
        zeile(art, n, "Verdrängungen/s Tool, nichts ausgeschlossen", f"{v:.0f} (parec 20: {vp:.0f})", "-", True)
        wa = med(art, n, "tool_ausschluss", 2)
        zeile(art, n, "Weckrufe/s Tool, einer ausgeschlossen", f"{wa:.0f}", "-", True)
        rss = max(med(art, n, m, 3) for m in ("tool", "tool_ausschluss"))
        zeile(art, n, "Spitzen-RSS Tool MiB", f"{rss:.1f} (parec: {med(art, n, 'parec20', 3):.1f})",
              "<= 10 (8 Spieler)" if n == "8" else "-", n != "8" or rss <= 10)
    if werte[(art, "-", "leer_tool")]:
        leer = statistics.median(float(r[0]) + float(r[1]) for r in werte[(art, "-", "leer_tool")])
        allein = med(art, "-", "leer_server", 0)
        anteil = 100 * leer / sek
        zeile(art, "0", "Stille: Tool+Server, Anteil eines Kerns", f"{anteil:.3f} % (Server allein {100 * allein / sek:.3f} %)",
              "<= 0.2 %", anteil <= 0.2)
        mit = [r[5] for r in werte[(art, "-", "leer_tool")]]
        ohne = [r[1] for r in werte[(art, "-", "leer_server")]]
        zeile(art, "0", "Stille: Zustand der Senke mit Tool (ohne Tool)", f"{'/'.join(mit)} ({'/'.join(ohne)})",
              "wie ohne Tool", mit == ohne)
        zeile(art, "0", "Stille: Weckrufe/s Tool", f"{med(art, '-', 'leer_tool', 2):.0f}", "-", True)
    # A click's own time is known only as well as the player keeps its
    # pace: a player that underruns plays every later click later, for both
    # readers alike. So the targets are judged on each click's time in the
    # tool less its time in parec; the times from the click are shown too.
    diffs, kt, kp = [], [], []
    for rt, rp in zip(werte[(art, "-", "klick_tool")], werte[(art, "-", "klick_parec")]):
        if len(rt) == len(rp):
            diffs += [float(a) - float(b) for a, b in zip(rt, rp)]
        kt += [float(v) for v in rt]
        kp += [float(v) for v in rp]
    if diffs:
        md, sd = statistics.median(diffs), max(diffs)
        zeile(art, "0", f"Klick bis Frame, Median, Tool - parec ({len(diffs)} Klicks)",
              f"{md:.0f} ms ({statistics.median(kt):.0f} / {statistics.median(kp):.0f} ms)", "<= 100 ms", md <= 100)
        zeile(art, "0", "Klick bis Frame, schlechtester, Tool - parec", f"{sd:.0f} ms ({max(kt):.0f} / {max(kp):.0f} ms)",
              "<= 160 ms", sd <= 160)
    else:
        zeile(art, "0", "Klick bis Frame", f"Klicks gefunden: Tool {len(kt)}, parec {len(kp)}", "je 20", False)

print()
print("CPU-Sekunden je Fenster (Median), Prozess + Server:")
for (art, n, m), rows in sorted(werte.items()):
    if m.startswith(("klick", "faeden")) or m == "leer_server":
        continue
    c = statistics.median(float(r[0]) for r in rows)
    s = statistics.median(float(r[1]) for r in rows)
    print(f"  {art:<10} {n:>2} {m:<16} {c:.2f} + {s:.2f} s, {statistics.median(float(r[2]) for r in rows):.0f} Weckrufe/s, "
          f"{statistics.median(float(r[4]) for r in rows):.0f} Verdrängungen/s, {max(float(r[3]) for r in rows):.1f} MiB")
PY
echo "Rohwerte: $ergebnisse"
