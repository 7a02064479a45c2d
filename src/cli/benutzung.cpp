#include "cli/benutzung.h"

#include <cstdlib>

#include "cli/haupt_bundle.h"
#include "output/ausgabe.h"

namespace zavren {

namespace {

constexpr const char* kText = R"( — Mikrofon-Erkennung und Systemton für ZavrenStack Meetings (macOS 14.2+)

Befehle:
  watch   [--intervall-ms 1000] [--ignoriere-pid <pid> …] [--ignoriere-bundle-praefix <präfix> …]
          JSON-Zeilen auf stdout, sobald sich die Menge der Mikrofon-Nutzer ändert.
  capture [--rate 16000] [--ignoriere-pid <pid> …] [--ignoriere-bundle-praefix <präfix> …]
          Systemton als s16le mono PCM auf stdout (Rahmen à 100 ms), Status als JSON auf stderr.
  berechtigung [--anfragen]
          Status der Berechtigung „Nur Systemaudio-Aufnahme" (mit --anfragen: Systemdialog zeigen).
  prozesse
          Diagnose: alle Core-Audio-Prozesse mit Eingabe/Ausgabe-Status.
  version

Ende: SIGTERM, SIGINT oder stdin geschlossen (wenn stdin eine Pipe ist).)";

}  // namespace

const std::string& benutzung() {
  // Never destroyed, like everything that a late writer may still read.
  static const std::string* const text = new std::string("zavren-audio " + zavrenAudioVersion() + kText);
  return *text;
}

void abbrechenMitArgumentFehler(const std::string& meldung) {
  (void)Ausgabe::stderr(Ausgabe::fehler("argumente", meldung));
  // Only the main thread runs at this point, so the usage needs no lock; it
  // goes out in one piece unless the descriptor takes less.
  const std::string zeilen = benutzung() + "\n";
  (void)schreibeAlles(2, zeilen.data(), static_cast<std::int64_t>(zeilen.size()));
  std::exit(64);
}

}  // namespace zavren
