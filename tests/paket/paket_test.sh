#!/usr/bin/env bash
# The Debian packages as a user and a packager get them: builds them with
# scripts/paket from the source package (running the unit tests of the
# package build), builds them a second time in another directory and wants
# the same bytes, lets lintian judge the .changes (no errors, no warnings),
# checks the control data, the -dbgsym package and the contents, unpacks the
# package into a temporary root and runs the tool from there, with the
# package's own tests (debian/tests, as autopkgtest runs them on an installed
# package); checks the manual page with mandoc, groff and man, the bash
# completion with bash-completion's own helpers, and `cmake --install` of the
# package build into a temporary prefix.
# Usage: tests/paket/paket_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
quelle=$PWD
beginn=$SECONDS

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

# -- build, twice ----------------------------------------------------------
# The build's own output goes to a log that is shown only when it fails.
bauen() {  # directory, log, further environment...; prints the .deb paths
  if ! env ZAVREN_PAKET_VERZEICHNIS="$1" "${@:3}" scripts/paket 2>"$2"; then
    tail -n 40 "$2" | sed 's/^/  /' >&2
    echo "paket_test: FEHLER: scripts/paket scheiterte (Protokoll oben)" >&2
    exit 1
  fi
}
mapfile -t debs < <(bauen build/paket "$tmp/bau1.log")
gleich "gebaute Pakete" \
  "$quelle/build/paket/zavren-audio_${version}_${arch}.deb $quelle/build/paket/zavren-audio-dbgsym_${version}_${arch}.deb" \
  "${debs[*]}"
deb=${debs[0]}
dbgsym=${debs[1]}
changes=$quelle/build/paket/zavren-audio_${version}_${arch}.changes
echo "paket_test: erster Bau nach $((SECONDS - beginn)) s" >&2
# The first build ran the unit tests (debian/rules, override_dh_auto_test).
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$tmp/bau1.log" ||
  scheitern "der Paketbau ließ keine Tests laufen: $(grep -E 'tests (passed|failed)' "$tmp/bau1.log")"

# The second build starts from nothing, in a directory of another name, so
# that neither a left-over file nor the build path can make the two agree.
# It leaves out the unit tests (nocheck): they build a second tree of their
# own, which would double its time, and the packages must be the same bytes
# with them and without.
zweit_beginn=$SECONDS
mapfile -t zweite < <(bauen "$tmp/zweiter-bau" "$tmp/bau2.log" ZAVREN_PAKET_NOCHECK=1)
echo "paket_test: zweiter Bau in $((SECONDS - zweit_beginn)) s" >&2
for i in 0 1; do
  if ! cmp -s "${debs[i]}" "${zweite[i]:-/nonexistent}"; then
    scheitern "nicht reproduzierbar: $(basename "${debs[i]}") unterscheidet sich zwischen zwei Bauten"
    diff <(dpkg-deb -c "${debs[i]}") <(dpkg-deb -c "${zweite[i]:-/dev/null}") | sed 's/^/  /' >&2 || true
    diff <(dpkg-deb -I "${debs[i]}" md5sums) <(dpkg-deb -I "${zweite[i]:-/dev/null}" md5sums) | sed 's/^/  /' >&2 || true
  fi
done

# -- lintian ---------------------------------------------------------------
# On the .changes: the source package, both binary packages and the
# .buildinfo. Informational tags are shown, not judged.
lintian_optionen=(-I -E --pedantic --fail-on error,warning)
[[ $(id -u) -eq 0 ]] && lintian_optionen+=(--allow-root)
if ! lintian "${lintian_optionen[@]}" "$changes" >"$tmp/lintian.txt" 2>&1; then
  scheitern "lintian meldet Fehler oder Warnungen"
fi
if [[ -s "$tmp/lintian.txt" ]]; then
  echo "paket_test: lintian sagt:" >&2
  sed 's/^/  /' "$tmp/lintian.txt" >&2
fi
grep -q '^[EW]: ' "$tmp/lintian.txt" && scheitern "lintian: $(grep -c '^[EW]: ' "$tmp/lintian.txt") Fehler und Warnungen"

# -- control data ----------------------------------------------------------
gleich "Package" zavren-audio "$(dpkg-deb -f "$deb" Package)"
gleich "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
gleich "Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
gleich "Section" sound "$(dpkg-deb -f "$deb" Section)"
[[ -n "$(dpkg-deb -f "$deb" Maintainer)" ]] || scheitern "Maintainer fehlt"
[[ -n "$(dpkg-deb -f "$deb" Description)" ]] || scheitern "Description fehlt"
abhaengig=$(dpkg-deb -f "$deb" Depends)
for paket in libc6 libsoxr0 libpulse0; do
  [[ "$abhaengig" == *"$paket "* ]] || scheitern "Depends ohne $paket: $abhaengig"
done

# -- contents, unpacked ----------------------------------------------------
wurzel=$tmp/wurzel
dpkg-deb -x "$deb" "$wurzel"
bin=$wurzel/usr/bin/zavren-audio
doku=$wurzel/usr/share/doc/zavren-audio
for datei in usr/bin/zavren-audio usr/share/man/man1/zavren-audio.1.gz \
              usr/share/bash-completion/completions/zavren-audio \
              usr/share/doc/zavren-audio/copyright usr/share/doc/zavren-audio/changelog.gz; do
  [[ -f "$wurzel/$datei" ]] || scheitern "im Paket fehlt /$datei"
done
# The documentation directory holds the package's own README, docs/ with
# every document compressed, and the example scenarios but meeting.json,
# which plays WAV files the source tree makes first.
(cd "$quelle" && { echo README.md; find docs -name '*.md' -printf '%p.gz\n'; find examples -type f ! -name meeting.json; } | sort) \
  >"$tmp/doku.soll"
(cd "$doku" && find README.md docs examples -type f 2>/dev/null | sort) >"$tmp/doku.ist"
diff "$tmp/doku.soll" "$tmp/doku.ist" >"$tmp/doku.diff" || scheitern "Dokumentation im Paket: $(cat "$tmp/doku.diff")"
cmp -s debian/README.paket.md "$doku/README.md" || scheitern "/usr/share/doc/zavren-audio/README.md ist nicht debian/README.paket.md"
for datei in examples/*; do
  [[ "$datei" == examples/meeting.json ]] && continue
  cmp -s "$datei" "$doku/$datei" || scheitern "/usr/share/doc/zavren-audio/$datei ist nicht $datei"
done
# A document is the source's, but for its links to other documents, which
# name the compressed files. Debian compresses documents over 4 kB; the
# README, where a reader starts, is kept below that.
for datei in docs/*.md; do
  gzip -dc "$doku/$datei.gz" | diff <(sed -E 's/\]\(([^):#]+)\.md([)#])/](\1.md.gz\2/g' "$datei") - >/dev/null ||
    scheitern "/usr/share/doc/zavren-audio/$datei.gz ist nicht $datei"
done
(($(stat -c %s "$doku/README.md") <= 4096)) || scheitern "das README im Paket ist über 4 kB groß und nicht komprimiert"
while IFS= read -r datei; do
  scheitern "über 4 kB und nicht komprimiert: ${datei#"$wurzel"}"
done < <(find "$wurzel/usr/share/doc" -type f -size +4k ! -name '*.gz' ! -name copyright)
# Every relative link of every document leads to a file of the package.
while IFS= read -r datei; do
  verzeichnis=$(dirname "$datei")
  case "$datei" in
    *.gz) inhalt=$(gzip -dc "$datei") ;;
    *) inhalt=$(cat "$datei") ;;
  esac
  while IFS= read -r ziel; do
    ziel=${ziel%%#*}
    [[ -z "$ziel" || "$ziel" =~ ^[a-z]+: ]] && continue
    [[ -e "$verzeichnis/$ziel" ]] || scheitern "${datei#"$wurzel"}: der Verweis $ziel führt ins Leere"
  done < <(grep -oE '\]\([^) ]+\)' <<<"$inhalt" | sed -E 's/^\]\((.*)\)$/\1/')
done < <(find "$doku" -name '*.md' -o -name '*.md.gz')

# The backend on the sound servers is the only code that uses libpulse: a
# binary without it needs no libpulse.so.0 and could never reach a sound
# server (it would behave as if none answered).
benoetigt=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for bibliothek in libpulse.so.0 libsoxr.so.0; do
  grep -qx "$bibliothek" <<<"$benoetigt" || scheitern "das Programm braucht $bibliothek nicht (ohne Backend gebaut?)"
done

# Debian's hardening: position-independent, read-only relocations bound at
# start, stack protector and fortified calls.
kopf=$(readelf -h -l -d "$bin")
symbole=$(nm -D --undefined-only "$bin")
for merkmal in 'Type: *DYN' 'GNU_RELRO' 'BIND_NOW'; do
  grep -qE "$merkmal" <<<"$kopf" || scheitern "Härtung: $merkmal fehlt"
done
for symbol in __stack_chk_fail __snprintf_chk; do
  grep -qw "$symbol" <<<"$symbole" || scheitern "Härtung: $symbol fehlt"
done

# The -dbgsym package holds the debug information of exactly this binary.
build_id=$(readelf -n "$bin" | sed -n 's/.*Build ID: *//p')
gleich "dbgsym: Package" zavren-audio-dbgsym "$(dpkg-deb -f "$dbgsym" Package)"
gleich "dbgsym: Depends" "zavren-audio (= $version)" "$(dpkg-deb -f "$dbgsym" Depends)"
gleich "dbgsym: Build-Ids" "$build_id" "$(dpkg-deb -f "$dbgsym" Build-Ids)"
grep -q "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug$" <<<"$(dpkg-deb -c "$dbgsym")" ||
  scheitern "dbgsym: keine Debug-Datei für Build-ID $build_id"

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

# The scenario as the manual names it: the installed example.
code=0
aus=$("${ohne_audio[@]}" ZAVREN_AUDIO_SIMULATION="$doku/examples/einfach.json" "$bin" prozesse </dev/null) || code=$?
erwartet='{"art":"prozesse","prozesse":['
erwartet+='{"pid":88,"bundle":null,"name":"tondienst","app_bundle":null,"eingabe":false,"ausgabe":false},'
erwartet+='{"pid":300,"bundle":null,"name":"audiodienst","app_bundle":null,"eingabe":false,"ausgabe":false},'
erwartet+='{"pid":700,"bundle":"com.beispiel.browser","name":"Beispiel Browser","app_bundle":"com.beispiel.browser",'
erwartet+='"eingabe":false,"ausgabe":true},'
erwartet+='{"pid":812,"bundle":"com.beispiel.konferenz.helper","name":"Konferenz","app_bundle":"com.beispiel.konferenz",'
erwartet+='"eingabe":true,"ausgabe":true}],"uebersprungen":[]}'
gleich "prozesse mit examples/einfach.json: Ausgabe" "$erwartet" "$aus"
gleich "prozesse mit examples/einfach.json: Exit-Code" 0 "$code"

# The package's own tests (debian/tests), as autopkgtest runs them against the
# installed package, here against the unpacked one: its binary first on PATH,
# its documentation directory in place of the installed one. They need
# nothing but the package (Depends: zavren-audio).
tests=$(sed -n 's/^Tests: *//p' debian/tests/control)
[[ -n "$tests" ]] || scheitern "debian/tests/control nennt keine Tests"
gleich "debian/tests: Depends" "zavren-audio" "$(sed -n 's/^Depends: *//p' debian/tests/control)"
for test in $tests; do
  mkdir -p "$tmp/autopkgtest/$test"
  code=0
  "${ohne_audio[@]}" PATH="$wurzel/usr/bin:/usr/bin:/bin" ZAVREN_DOKU="$doku" AUTOPKGTEST_TMP="$tmp/autopkgtest/$test" \
    "debian/tests/$test" >"$tmp/autopkgtest/$test.out" 2>"$tmp/autopkgtest/$test.err" || code=$?
  if ((code != 0)) || [[ -s "$tmp/autopkgtest/$test.err" ]]; then
    scheitern "debian/tests/$test: Exit-Code $code: $(cat "$tmp/autopkgtest/$test.out" "$tmp/autopkgtest/$test.err")"
  fi
done

# -- manual page -----------------------------------------------------------
seite=$wurzel/usr/share/man/man1/zavren-audio.1.gz
# The package holds the page translated to man(7) by mandoc (see
# cmake/paket.cmake); the checkers read both the mdoc source and that.
gzip -dc "$seite" >"$tmp/zavren-audio.1"
mandoc -T man man/zavren-audio.1 | cmp -s - "$tmp/zavren-audio.1" ||
  scheitern "die Seite im Paket ist nicht man/zavren-audio.1, von mandoc übersetzt"
# Each checker's messages go to a file first: a non-empty file is a finding.
# mandoc also complains about its own out-of-date database of the installed
# pages, which is the machine's, not the page's; and it advises against
# naming the system in .Os, which holds for the pages of an operating system
# (mandoc fills in its name), not for those of a program of its own.
befund() {  # what, file
  if [[ -s "$2" ]]; then
    scheitern "$1: $(cat "$2")"
  fi
}
mandoc -T lint man/zavren-audio.1 >"$tmp/mandoc.roh" 2>&1 || true
grep -v -e 'mandoc\.db' -e 'STYLE: operating system explicitly specified: Os zavren' \
  "$tmp/mandoc.roh" >"$tmp/mandoc.txt" || true
befund "mandoc -T lint" "$tmp/mandoc.txt"
for text in man/zavren-audio.1 "$tmp/zavren-audio.1"; do
  groff -ww -z -mandoc -Tutf8 "$text" >"$tmp/groff.txt" 2>&1 || true
  befund "groff -ww $(basename "$text")" "$tmp/groff.txt"
done
for breite in 80 120; do
  LANG=C.UTF-8 MANWIDTH=$breite man --warnings -E UTF-8 -l -Tutf8 -Z "$seite" >/dev/null 2>"$tmp/man.txt" || true
  befund "man -l (Breite $breite)" "$tmp/man.txt"
done
LANG=C.UTF-8 MANWIDTH=80 man -l "$seite" 2>/dev/null | col -bx >"$tmp/seite.txt"
for wort in watch capture berechtigung prozesse version --intervall-ms --rate --ignoriere-pid \
            --ignoriere-bundle-praefix --anfragen ZAVREN_AUDIO_SIMULATION ZAVREN_AUDIO_DIAGNOSE \
            abbau_haengt ueberlauf keine_berechtigung SIGUSR1 "EXIT STATUS" \
            TROUBLESHOOTING "pactl info" PULSE_SERVER XDG_RUNTIME_DIR; do
  grep -qF -- "$wort" "$tmp/seite.txt" || scheitern "die gerenderte Seite nennt $wort nicht"
done
# The head is a general command's, not a BSD one's; the footer names the
# tool and its version; every version the page quotes is this one.
grep -q "^ZAVREN-AUDIO(1)  *General Commands Manual  *ZAVREN-AUDIO(1)\$" "$tmp/seite.txt" ||
  scheitern "Kopfzeile: $(head -n 1 "$tmp/seite.txt")"
grep -q "^zavren-audio $version  .*ZAVREN-AUDIO(1)\$" "$tmp/seite.txt" ||
  scheitern "Fußzeile ohne \"zavren-audio $version\": $(tail -n 1 "$tmp/seite.txt")"
grep -q 'BSD' "$tmp/seite.txt" && scheitern "die Seite nennt sich ein BSD-Handbuch"
grep -o '"version":"[^"]*"\|zavren-audio [0-9][0-9.]*' "$tmp/seite.txt" | sort -u >"$tmp/versionen.txt"
gleich "Versionen in der Seite" "$(printf '"version":"%s"\nzavren-audio %s' "$version" "$version")" \
  "$(cat "$tmp/versionen.txt")"
# Every installed path the page names is in the package.
grep -o '/usr/share/doc/zavren-audio/[^ ,;)]*' "$tmp/seite.txt" | sed 's/[.]$//' | sort -u >"$tmp/pfade.txt"
[[ -s "$tmp/pfade.txt" ]] || scheitern "die Seite nennt keinen Pfad unter /usr/share/doc/zavren-audio"
# A document the page names may be there compressed, as Debian keeps large ones.
while IFS= read -r pfad; do
  [[ -e "$wurzel$pfad" || -e "$wurzel$pfad.gz" ]] || scheitern "die Seite nennt $pfad, das Paket hat es nicht"
done <"$tmp/pfade.txt"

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
# From the package's own build directory: the same files as the package,
# but for what only the package does: its changelog, its documents
# compressed, and no meeting.json.
cmake --install build/paket/zavren-audio-"$version"/obj-"$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" --prefix "$tmp/praefix/usr" >/dev/null
(cd "$tmp/praefix" && find . -type f ! -path '*/examples/meeting.json' | sort) >"$tmp/install.txt"
(cd "$wurzel" && find . -type f ! -name changelog.gz | sed 's/\.md\.gz$/.md/' | sort) >"$tmp/paket.txt"
diff "$tmp/paket.txt" "$tmp/install.txt" >"$tmp/install.diff" ||
  scheitern "cmake --install und das Paket legen verschiedene Dateien an: $(cat "$tmp/install.diff")"

dauer=$((SECONDS - beginn))
if ((fehler)); then
  echo "paket_test: FEHLGESCHLAGEN nach $dauer s" >&2
  exit 1
fi
echo "paket_test: ok in $dauer s ($(basename "$deb"), $(basename "$dbgsym"))" >&2
