// What a capture session asks the audio system for: the process tap, the
// private aggregate device around it, and the only stream format the
// real-time callback can mix (32-bit float linear PCM).
#pragma once

#include <string>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"

namespace zavren {

// The name of the tap and of the aggregate device, as a user sees them in
// the system's audio tools.
inline constexpr const char* kSitzungsName = "zavren-audio Systemton";

// A private, unmuted stereo mixdown of every process but `ausgeschlossen`
// (ascending process object ids), identified by `tapUUID`.
CATapDescription tapBeschreibung(const std::vector<AudioObjectID>& ausgeschlossen, const std::string& tapUUID);

// A private, unstacked aggregate device named kSitzungsName whose only
// input is the tap `tapUUID`, without drift compensation or tap auto-start.
AudioAggregateDeviceDescription aggregatBeschreibung(const std::string& aggregatUID, const std::string& tapUUID);

// Accepts only linear PCM of 32-bit floats with at least one channel;
// otherwise ort "TapFormat" with the hint "nicht unterstütztes Format (ID
// <vierer>, Flags <n>, <bits> Bit)".
Ergebnis<void> pruefeTapFormat(const AudioStreamBasicDescription& format);

}  // namespace zavren
