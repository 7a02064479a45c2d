// The leftover check of capture: how many of the tool's aggregate devices
// and of this process's taps the audio system still lists.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "coreaudio/audio_hal.h"

namespace zavren {

struct RestObjekte {
  std::int64_t geraete = 0;  // devices whose UID begins with the tool's prefix
  std::int64_t taps = 0;     // taps whose upper-cased UID this process created

  bool leer() const { return geraete == 0 && taps == 0; }
};

// Never fails: a device or tap whose UID cannot be read is skipped silently;
// when a list itself cannot be read, the warning "Abbau-Prüfung nicht
// möglich: <description>" goes to standard error and the count so far is
// returned with taps 0.
RestObjekte zaehleRestObjekte(AudioHAL& hal, const std::string& aggregatUIDPraefix, const std::set<std::string>& erzeugteTapUIDs);

// "nach dem Abbau noch vorhanden: <g> Aggregatgerät(e), <t> Tap(s)"
std::string restObjekteMeldung(const RestObjekte& rest);

}  // namespace zavren
