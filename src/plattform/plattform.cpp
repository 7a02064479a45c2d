// The composition root: which backend answers behind the seams, chosen once
// on first use and never destroyed (queue threads may still call it while
// the process exits).
#include "coreaudio/plattform.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "coreaudio/pruefende_hal.h"
#include "plattform/keins/keine_hal.h"
#include "plattform/linux/proc_identitaet.h"
#include "plattform/simulation/simulations_plattform.h"
#include "plattform/simulation/szenario_leser.h"
#include "coreaudio/tcc_framework.h"
#ifdef ZAVREN_MIT_PULSE
#include "plattform/pulse/pulse_plattform.h"
#endif

namespace zavren {

namespace {

Plattform ohneAudioSystem() {
  Plattform p;
  p.hal = keineHAL();
  p.identitaet = procIdentitaet();
  p.tcc = tccFramework();
  return p;
}

Plattform backendWaehlen() {
  const char* szenario = std::getenv("ZAVREN_AUDIO_SIMULATION");
  if (szenario == nullptr || *szenario == '\0') {
#ifdef ZAVREN_MIT_PULSE
    // A sound server that answers within about a second; none is started.
    if (auto p = pulse::pulsePlattform()) return std::move(*p);
#endif
    return ohneAudioSystem();
  }
  auto gelesen = simulation::szenarioLesen(szenario);
  if (!gelesen) {
    // Reported by the runners at their first platform call; until then the
    // platform answers as if there were no audio system.
    Plattform p = ohneAudioSystem();
    p.fehler = gelesen.fehler();
    return p;
  }
  return simulation::plattformVon(simulation::SimuliertesAudioSystem::erzeugen(std::move(*gelesen)));
}

// Whichever backend answers, the checks that need none of its state come
// first and alike for all.
Plattform waehlen() {
  Plattform p = backendWaehlen();
  p.hal = std::make_shared<PruefendeHAL>(std::move(p.hal));
  return p;
}

std::atomic<const Plattform*> aktuell{nullptr};
std::once_flag gewaehlt;
std::mutex ersetzen;
// Every platform ever set stays alive: a caller may still hold a reference
// to an earlier one (only tests replace it).
std::vector<std::unique_ptr<const Plattform>>& alle() {
  static auto* liste = new std::vector<std::unique_ptr<const Plattform>>;
  return *liste;
}

void setzen(Plattform neu) {
  std::lock_guard sperre(ersetzen);
  alle().push_back(std::make_unique<const Plattform>(std::move(neu)));
  aktuell.store(alle().back().get(), std::memory_order_release);
}

}  // namespace

const Plattform& plattform() {
  if (const Plattform* p = aktuell.load(std::memory_order_acquire)) return *p;
  std::call_once(gewaehlt, [] {
    if (aktuell.load(std::memory_order_acquire) == nullptr) setzen(waehlen());
  });
  return *aktuell.load(std::memory_order_acquire);
}

void plattformSetzen(Plattform neu) { setzen(std::move(neu)); }

}  // namespace zavren
