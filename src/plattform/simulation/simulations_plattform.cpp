#include "plattform/simulation/simulations_plattform.h"

#include "plattform/simulation/simulierte_identitaet.h"
#include "plattform/simulation/simulierte_zustimmung.h"

namespace zavren::simulation {

Plattform plattformVon(const std::shared_ptr<SimuliertesAudioSystem>& system) {
  Plattform p;
  p.hal = system;
  // The process table follows the system's scenario time; the clock holds
  // the system weakly, since the platform may be kept longer.
  p.identitaet = std::make_shared<SimulierteIdentitaet>(
      system->szenario(), [schwach = std::weak_ptr<SimuliertesAudioSystem>(system)]() -> std::int64_t {
        const auto stark = schwach.lock();
        return stark ? stark->jetztMs() : 0;
      });
  p.tcc = std::make_shared<SimulierteZustimmung>(system);
  return p;
}

}  // namespace zavren::simulation
