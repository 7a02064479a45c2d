// The consent service's side of the simulated system: the preflight
// answers and a request, answered by the timeline when the scenario says.
#include "plattform/simulation/simuliertes_audio_system.h"

namespace zavren::simulation {

// ---- consent ----------------------------------------------------------------------------

std::int32_t SimuliertesAudioSystem::preflight(const std::string& dienst) {
  std::vector<Zustellung> zustellungen;
  std::int32_t antwort = 2;
  {
    std::lock_guard sperre(mutex_);
    nachholen(jetztUnterSperre(), zustellungen);
    if (dienst == "kTCCServiceScreenCapture") antwort = bildschirm_;
    if (dienst == "kTCCServiceAudioCapture") antwort = audio_;
  }
  zustellen(zustellungen);
  return antwort;
}

void SimuliertesAudioSystem::anfragen(const std::string&, std::function<void(bool)> fertig) {
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    const std::int64_t jetzt = jetztUnterSperre();
    if (szenario_.zustimmung.anfrage.antwortet) {
      anfragen_.push_back({jetzt + szenario_.zustimmung.anfrage.nachMs, std::move(fertig)});
      nachholen(jetzt, zustellungen);
    }
  }
  zeitgeberWecker_.notify_all();
  zustellen(zustellungen);
  // A request that never answers drops its completion here, outside the lock.
}

}  // namespace zavren::simulation
