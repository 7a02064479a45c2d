// Shows which platform this process got (the composition root reads
// ZAVREN_AUDIO_SIMULATION once): one JSON line with the platform's error,
// what the process list read answered, and whether the consent library
// loads.
#include <nlohmann/json.hpp>
#include <iostream>

#include "coreaudio/plattform.h"
#include "coreaudio/tcc_framework.h"

int main() {
  using namespace zavren;
  const Plattform& p = plattform();
  nlohmann::json aus;
  aus["fehler"] = p.fehler ? nlohmann::json(p.fehler->description()) : nlohmann::json(nullptr);
  aus["code"] = p.fehler ? nlohmann::json(p.fehler->code) : nlohmann::json(nullptr);
  AudioObjectPropertyAddress a{kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal, 0};
  std::uint32_t groesse = 0;
  aus["status"] = p.hal->AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &groesse);
  aus["prozesse"] = groesse / 4;
  aus["zustimmung_laedt"] = p.tcc->laden(kTCCFrameworkPfad);
  aus["eltern_von_1"] = p.identitaet->proc_pidinfo_ppid(1).value_or(-1);
  std::cout << aus.dump() << std::endl;
  return 0;
}
