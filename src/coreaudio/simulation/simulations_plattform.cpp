/*
 * Builds a Plattform around one simulated audio system, which serves as its HAL and backs its
 * consent; identity answers come from the system's scenario.
 */
#include "coreaudio/simulation/simulations_plattform.h"

#include "coreaudio/simulation/simulierte_identitaet.h"
#include "coreaudio/simulation/simulierte_zustimmung.h"

namespace zavren::simulation {

Plattform plattformVon(const std::shared_ptr<SimuliertesAudioSystem>& system) {
  Plattform p;
  p.hal = system;
  p.identitaet = std::make_shared<SimulierteIdentitaet>(system->szenario());
  p.tcc = std::make_shared<SimulierteZustimmung>(system);
  return p;
}

}  // namespace zavren::simulation
