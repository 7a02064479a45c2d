// Reading a scenario from its JSON form (docs/simulation.md). Everything is
// checked before anything runs: a scenario that cannot be read or is not
// valid gives one error with code "simulation", ort "Szenario <name>" and a
// hint that names the problem and where it is:
//   "Zeile 3, Spalte 7: kein gültiges JSON (…)"
//   "prozesse[2].pid fehlt"
//   "unbekannter Schlüssel prozesse[1].bundel"
//   "prozesse[0].toene[0].datei: examples/sprecher1.wav: Datei nicht gefunden"
#pragma once

#include <string>

#include "coreaudio/core_audio_fehler.h"
#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

// Reads the file; WAV files named in it are relative to its directory.
Ergebnis<Szenario> szenarioLesen(const std::string& pfad);

// Reads a scenario from text. `name` names it in messages and, as a path,
// gives the directory WAV files are relative to.
Ergebnis<Szenario> szenarioAusJSON(const std::string& text, const std::string& name);

}  // namespace zavren::simulation
