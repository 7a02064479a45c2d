#!/usr/bin/env bash
# The Debian package as a user gets it: builds it with scripts/paket, lets
# lintian judge it (errors fail, warnings are shown), checks its control data
# and contents, unpacks it into a temporary root and runs the tool from there;
# checks the manual page with mandoc and groff and the bash completion with
# bash-completion's own helpers; and installs the package build with
# `cmake --install` into a temporary prefix.
# Usage: tests/paket/paket_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
quelle=$PWD

fehler=0
scheitern() {
  echo "paket_test: FEHLER: $*" >&2
  fehler=1
}
gleich() {  # what, expected, got
  if [[ "$2" != "$3" ]]; then
    scheitern "$1: erwartet [$2], bekam [$3]"
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

version=$(sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' Info.plist)
arch=$(dpkg --print-architecture)

# -- build -----------------------------------------------------------------
deb=$(scripts/paket)
gleich "Paketname" "zavren-audio_${version}_${arch}.deb" "$(basename "$deb")"

# -- lintian ---------------------------------------------------------------
lintian_optionen=(-I -E --pedantic --fail-on error)
[[ $(id -u) -eq 0 ]] && lintian_optionen+=(--allow-root)
if ! lintian "${lintian_optionen[@]}" "$deb" >"$tmp/lintian.txt" 2>&1; then
  scheitern "lintian meldet Fehler"
fi
if [[ -s "$tmp/lintian.txt" ]]; then
  echo "paket_test: lintian sagt:" >&2
  sed 's/^/  /' "$tmp/lintian.txt" >&2
fi
grep -q '^E: ' "$tmp/lintian.txt" && scheitern "lintian: $(grep -c '^E: ' "$tmp/lintian.txt") Fehler"

# -- control data ----------------------------------------------------------
gleich "Package" zavren-audio "$(dpkg-deb -f "$deb" Package)"
gleich "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
gleich "Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
gleich "Section" sound "$(dpkg-deb -f "$deb" Section)"
[[ -n "$(dpkg-deb -f "$deb" Maintainer)" ]] || scheitern "Maintainer fehlt"
[[ -n "$(dpkg-deb -f "$deb" Description)" ]] || scheitern "Description fehlt"
abhaengig=$(dpkg-deb -f "$deb" Depends)

# -- contents, unpacked ----------------------------------------------------
wurzel=$tmp/wurzel
dpkg-deb -x "$deb" "$wurzel"
bin=$wurzel/usr/bin/zavren-audio
for datei in usr/bin/zavren-audio usr/share/man/man1/zavren-audio.1.gz \
              usr/share/bash-completion/completions/zavren-audio \
              usr/share/doc/zavren-audio/copyright usr/share/doc/zavren-audio/changelog.gz; do
  [[ -f "$wurzel/$datei" ]] || scheitern "im Paket fehlt /$datei"
done

# Every shared library the binary needs comes with its package: the two the
# tool brings in itself are checked by name.
benoetigt=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -qx 'libsoxr.so.0' <<<"$benoetigt" || scheitern "das Programm braucht libsoxr nicht?"
[[ "$abhaengig" == *libsoxr0* ]] || scheitern "Depends ohne libsoxr0: $abhaengig"
[[ "$abhaengig" == *libc6* ]] || scheitern "Depends ohne libc6: $abhaengig"
if grep -qx 'libpulse.so.0' <<<"$benoetigt"; then
  [[ "$abhaengig" == *libpulse0* ]] || scheitern "Depends ohne libpulse0: $abhaengig"
fi

# -- the tool from the unpacked root ---------------------------------------
# A clean environment: no scenario, no sound server reachable (an empty
# runtime directory, no PULSE_SERVER, no X display, a home of its own).
leer=$tmp/laufzeit
mkdir -m 700 "$leer" "$tmp/heim"
ohne_audio=(env -i PATH=/usr/bin:/bin HOME="$tmp/heim" XDG_RUNTIME_DIR="$leer" LANG=C.UTF-8)

code=0
aus=$("${ohne_audio[@]}" "$bin" version) || code=$?
gleich "version: Ausgabe" "{\"art\":\"version\",\"version\":\"$version\"}" "$aus"
gleich "version: Exit-Code" 0 "$code"

code=0
aus=$("${ohne_audio[@]}" "$bin" prozesse </dev/null) || code=$?
gleich "prozesse ohne Audiosystem: Ausgabe" \
  "{\"art\":\"fehler\",\"code\":\"core_audio\",\"detail\":\"ProcessObjectList (Größe): OSStatus 1937010544 ('stop')\"}" "$aus"
gleich "prozesse ohne Audiosystem: Exit-Code" 2 "$code"

code=0
aus=$("${ohne_audio[@]}" ZAVREN_AUDIO_SIMULATION="$quelle/examples/einfach.json" "$bin" prozesse </dev/null) || code=$?
gleich "prozesse mit examples/einfach.json: Ausgabe" \
  '{"art":"prozesse","prozesse":[{"pid":88,"bundle":null,"name":"tondienst","app_bundle":null,"eingabe":false,"ausgabe":false},{"pid":300,"bundle":null,"name":"audiodienst","app_bundle":null,"eingabe":false,"ausgabe":false},{"pid":700,"bundle":"com.beispiel.browser","name":"Beispiel Browser","app_bundle":"com.beispiel.browser","eingabe":false,"ausgabe":true},{"pid":812,"bundle":"com.beispiel.konferenz.helper","name":"Konferenz","app_bundle":"com.beispiel.konferenz","eingabe":true,"ausgabe":true}],"uebersprungen":[]}' \
  "$aus"
gleich "prozesse mit examples/einfach.json: Exit-Code" 0 "$code"

# -- manual page -----------------------------------------------------------
seite=$wurzel/usr/share/man/man1/zavren-audio.1.gz
cmp -s <(gzip -dc "$seite") man/zavren-audio.1 || scheitern "die Seite im Paket ist nicht man/zavren-audio.1"
# Each checker's messages go to a file first: a non-empty file is a finding.
# mandoc also complains about its own out-of-date database of the installed
# pages; that is the machine's, not the page's.
befund() {  # what, file
  if [[ -s "$2" ]]; then
    scheitern "$1: $(cat "$2")"
  fi
}
mandoc -T lint man/zavren-audio.1 >"$tmp/mandoc.roh" 2>&1 || true
grep -v 'mandoc\.db' "$tmp/mandoc.roh" >"$tmp/mandoc.txt" || true
befund "mandoc -T lint" "$tmp/mandoc.txt"
groff -ww -z -mandoc -Tutf8 man/zavren-audio.1 >"$tmp/groff.txt" 2>&1 || true
befund "groff -ww" "$tmp/groff.txt"
for breite in 80 120; do
  LANG=C.UTF-8 MANWIDTH=$breite man --warnings -E UTF-8 -l -Tutf8 -Z "$seite" >/dev/null 2>"$tmp/man.txt" || true
  befund "man -l (Breite $breite)" "$tmp/man.txt"
done
LANG=C.UTF-8 MANWIDTH=80 man -l "$seite" 2>/dev/null | col -b >"$tmp/seite.txt"
for wort in watch capture berechtigung prozesse version --intervall-ms --rate --ignoriere-pid \
            --ignoriere-bundle-praefix --anfragen ZAVREN_AUDIO_SIMULATION ZAVREN_AUDIO_DIAGNOSE \
            abbau_haengt ueberlauf keine_berechtigung SIGUSR1 "EXIT STATUS"; do
  grep -qF -- "$wort" "$tmp/seite.txt" || scheitern "die gerenderte Seite nennt $wort nicht"
done

# -- bash completion -------------------------------------------------------
# Each case: the words on the line (the last is the one being completed),
# then "=>" and the expected offers, sorted.
cat >"$tmp/faelle.txt" <<'EOF'
zavren-audio ''                               => berechtigung capture prozesse version watch
zavren-audio c                                => capture
zavren-audio watch ''                         => --ignoriere-bundle-praefix --ignoriere-pid --intervall-ms
zavren-audio capture ''                       => --ignoriere-bundle-praefix --ignoriere-pid --rate
zavren-audio capture --ig                     => --ignoriere-bundle-praefix --ignoriere-pid
zavren-audio berechtigung ''                  => --anfragen
zavren-audio berechtigung --anfragen ''       => --anfragen
zavren-audio prozesse ''                      =>
zavren-audio version ''                       =>
zavren-audio unbekannt ''                     =>
zavren-audio watch --intervall-ms ''          =>
zavren-audio capture --rate ''                =>
zavren-audio capture --ignoriere-bundle-praefix '' =>
zavren-audio watch --ignoriere-pid --intervall-ms '' => --ignoriere-bundle-praefix --ignoriere-pid --intervall-ms
zavren-audio capture --rate 16000 --r         => --rate
zavren-audio watch --ignoriere-pid 1 --intervall-ms 100 '' => --ignoriere-bundle-praefix --ignoriere-pid --intervall-ms
EOF
cat >"$tmp/komplettieren.sh" <<'EOF'
source /usr/share/bash-completion/bash_completion
source "$1"
komplettiere() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _zavren_audio zavren-audio "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' '
}
# The cases come on standard input, one per line.
while IFS= read -r zeile; do
  worte=${zeile%%=>*}
  erwartet=$(echo ${zeile#*=>})
  eval "set -- $worte"
  bekam=$(komplettiere "$@")
  if [[ "$bekam" != "$erwartet" ]]; then
    echo "Vervollständigung [$(sed 's/ *$//' <<<"$worte")]: erwartet [$erwartet], bekam [$bekam]"
  fi
done
# A pid value offers the running processes' ids, among them this shell's.
pids=" $(komplettiere zavren-audio watch --ignoriere-pid '') "
[[ "$pids" == *" $$ "* ]] || echo "Vervollständigung nach --ignoriere-pid ohne die eigene pid $$: [$pids]"
[[ "$pids" =~ ^[\ 0-9]+$ ]] || echo "Vervollständigung nach --ignoriere-pid nicht nur Zahlen: [$pids]"
complete -p zavren-audio >/dev/null || echo "complete -p zavren-audio: nicht registriert"
EOF
bash --norc --noprofile "$tmp/komplettieren.sh" "$wurzel/usr/share/bash-completion/completions/zavren-audio" \
  <"$tmp/faelle.txt" >"$tmp/komplettieren.txt" 2>&1 || scheitern "Vervollständigungs-Lauf scheiterte"
while IFS= read -r zeile; do
  scheitern "$zeile"
done <"$tmp/komplettieren.txt"

# -- cmake --install -------------------------------------------------------
cmake --install build/paket --prefix "$tmp/praefix" >/dev/null
for datei in bin/zavren-audio share/man/man1/zavren-audio.1.gz \
              share/bash-completion/completions/zavren-audio share/doc/zavren-audio/copyright; do
  [[ -f "$tmp/praefix/$datei" ]] || scheitern "cmake --install legt $datei nicht an"
done

if ((fehler)); then
  exit 1
fi
echo "paket_test: ok ($(basename "$deb"))" >&2
