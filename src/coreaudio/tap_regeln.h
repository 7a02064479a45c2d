// The rules of a process tap that every backend keeps alike: which
// processes' output it hears, and how tap UIDs compare.
#pragma once

#include <optional>
#include <string_view>

#include "coreaudio/audio_hal.h"

namespace zavren {

// Whether a tap made from `beschreibung` hears the output of `prozess`:
// every process except the named ones when the description is exclusive,
// exactly the named ones when it is not. Output whose process object is not
// known (`prozess` empty) is named by no list, so only an exclusive tap
// hears it.
bool tapSchliesstEin(const CATapDescription& beschreibung, std::optional<AudioObjectID> prozess);

// Whether a tap made from `beschreibung` could leave any output out: all
// but an exclusive tap that names no process.
bool tapKannAusschliessen(const CATapDescription& beschreibung);

// Tap UIDs are UUIDs and compare without regard to case, as the platform
// compares them when an aggregate device names its sub-taps.
bool tapUIDGleich(std::string_view a, std::string_view b);

// Whether a tap description's UUID has a UUID's form: 8-4-4-4-12
// hexadecimal digits, of either case.
bool tapUUIDGueltig(std::string_view uuid);

}  // namespace zavren
