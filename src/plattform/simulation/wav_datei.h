// Reading a WAV file into a mono recording: 8-, 16-, 24- or 32-bit integer
// PCM or 32- or 64-bit float, any number of channels (averaged to mono), also
// in the extensible layout. What a scenario's audio sources play.
#pragma once

#include <cstddef>
#include <string>

#include "coreaudio/core_audio_fehler.h"
#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

// A WAV's data size field has 32 bits, and an hour of 48 kHz 16-bit stereo
// is about 660 MiB: every file a scenario plays fits, while a device or an
// endless pipe named as one stops here instead of filling memory.
inline constexpr std::size_t kWavGrenze = std::size_t{1} << 30;

// The recording with `pfad`, `samples` and `rate` set (gain 1, from 0 ms, no
// loop). Fails with code "simulation", ort `pfad` and a hint naming the
// problem ("nicht lesbar: …", "größer als 1 GiB", "keine WAV-Datei",
// "nicht unterstütztes WAV-Format …").
Ergebnis<Aufnahme> wavLesen(const std::string& pfad);

// The same from bytes already in memory; `pfad` only names them.
Ergebnis<Aufnahme> wavAusBytes(const std::string& bytes, const std::string& pfad);

}  // namespace zavren::simulation
