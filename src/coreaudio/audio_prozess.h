// One snapshot of every process the audio system knows as an audio client.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"

namespace zavren {

struct AudioProzess {
  AudioObjectID objekt = 0;
  pid_t pid = 0;
  std::optional<std::string> bundle;  // absent for none or an empty text
  bool eingabeAktiv = false;
  bool ausgabeAktiv = false;

  bool operator==(const AudioProzess&) const = default;
};

struct AudioProzessSchnappschuss {
  std::vector<AudioProzess> prozesse;      // in the audio system's order
  std::vector<std::string> uebersprungen;  // description texts of unreadable processes
};

// Fails only when the process list itself cannot be read. A process that
// vanished ('!obj') is left out silently; any other read failure is listed
// in `uebersprungen`.
Ergebnis<AudioProzessSchnappschuss> audioProzesse(AudioHAL& hal);

}  // namespace zavren
