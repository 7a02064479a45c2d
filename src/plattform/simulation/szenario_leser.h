// Reading a scenario from its JSON form (docs/simulation.md). Everything is
// checked before anything runs: a scenario that cannot be read or is not
// valid gives one error with code "simulation", ort "Szenario <name>" and a
// hint that names the problem and where it is:
//   "Zeile 3, Spalte 7: kein gültiges JSON (…)"
//   "prozesse[2].pid fehlt"
//   "unbekannter Schlüssel prozesse[1].bundel"
//   "prozesse[0].toene[0].datei: examples/sprecher1.wav: Datei nicht gefunden"
//   "Datei größer als 16 MiB"
#pragma once

#include <cstddef>
#include <string>

#include "coreaudio/core_audio_fehler.h"
#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

// A scenario is hand-written JSON, far smaller than this; the limit keeps a
// device or an endless pipe named as the scenario from being read until
// memory runs out. A pipe or `<(...)` is read like a file, up to the limit.
inline constexpr std::size_t kSzenarioGrenze = std::size_t{16} << 20;

// Reads the file; WAV files named in it are relative to its directory.
Ergebnis<Szenario> szenarioLesen(const std::string& pfad);

// Reads a scenario from text. `name` names it in messages and, as a path,
// gives the directory WAV files are relative to.
Ergebnis<Szenario> szenarioAusJSON(const std::string& text, const std::string& name);

}  // namespace zavren::simulation
