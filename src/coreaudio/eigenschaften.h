// Typed readers of audio-object properties, through the audio seam the
// caller passes. Each makes at most two platform calls and turns the first
// failure into one CoreAudioFehler (code "core_audio"); nothing is retried,
// logged or kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"

namespace zavren {

inline constexpr AudioObjectID systemObjekt = kAudioObjectSystemObject;
inline constexpr AudioObjectID unbekanntesObjekt = kAudioObjectUnknown;

// Address with element 0; scope global unless given.
inline AudioObjectPropertyAddress adresse(AudioObjectPropertySelector selektor,
                                          AudioObjectPropertyScope bereich = kAudioObjectPropertyScopeGlobal) {
  return AudioObjectPropertyAddress{selektor, bereich, kAudioObjectPropertyElementMain};
}

// One fixed-size value; fails with `ort` and the status, or with the hint
// "unerwartete Größe <n> statt <size>" when fewer or more bytes came back.
template <class T>
Ergebnis<T> leseWert(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector selektor, T start,
                     const std::string& ort,
                     AudioObjectPropertyScope bereich = kAudioObjectPropertyScopeGlobal) {
  static_assert(std::is_trivially_copyable_v<T>);
  T wert = start;
  auto adr = adresse(selektor, bereich);
  std::uint32_t groesse = sizeof(T);
  OSStatus status = hal.AudioObjectGetPropertyData(objekt, &adr, 0, nullptr, &groesse, &wert);
  if (status != 0) return CoreAudioFehler(ort, status);
  if (groesse != sizeof(T))
    return CoreAudioFehler(ort, std::nullopt, "core_audio",
                           "unerwartete Größe " + std::to_string(groesse) + " statt " + std::to_string(sizeof(T)));
  return wert;
}

// A list of object ids (size query, then data read; " (Größe)" names a
// failed size query).
Ergebnis<std::vector<AudioObjectID>> leseObjektListe(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector selektor,
                                                     const std::string& ort);

// A text property; absent when the platform hands back a null reference.
Ergebnis<std::optional<std::string>> leseText(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector selektor,
                                              const std::string& ort);

// The process object of a pid; unbekanntesObjekt when there is none.
Ergebnis<AudioObjectID> prozessObjekt(AudioHAL& hal, pid_t fuer);

}  // namespace zavren
