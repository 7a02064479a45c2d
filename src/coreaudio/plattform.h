// Which audio system the tool talks to, chosen once per process:
// - the simulated audio system, when ZAVREN_AUDIO_SIMULATION names a scenario
//   file;
// - otherwise, in builds with libpulse, the Linux sound server (PulseAudio or
//   PipeWire's pipewire-pulse) when one answers within about a second
//   (plattform/pulse/pulse_plattform.h);
// - otherwise no audio system: every audio call answers 'stop'
//   (kAudioHardwareNotRunningError), process identity comes from /proc and the
//   consent framework is looked for where the platform keeps it.
#pragma once

#include <memory>
#include <optional>

#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"
#include "coreaudio/prozess_identitaet.h"
#include "coreaudio/tcc_bibliothek.h"

namespace zavren {

struct Plattform {
  std::shared_ptr<AudioHAL> hal;
  std::shared_ptr<ProzessIdentitaet> identitaet;
  std::shared_ptr<TCCBibliothek> tcc;
  // Set when the chosen backend could not be set up (an unreadable or invalid
  // scenario: code "simulation"). The runners report it before their first
  // platform call; the other members then answer as "no audio system".
  std::optional<CoreAudioFehler> fehler;
};

// The platform of this process (chosen on first use; thread-safe). Only the
// runners ask for it; they hand its seams to what they build.
const Plattform& plattform();

// Replaces the platform (unit tests, before anything uses it concurrently).
void plattformSetzen(Plattform neu);

}  // namespace zavren
