/*
 * Builds the consent functions from the scenario's consent settings, returning an empty function
 * when the service or that function is absent. Each returned closure holds the shared simulated
 * system and forwards its call there, so the system outlives the closures.
 */
#include "plattform/simulation/simulierte_zustimmung.h"

namespace zavren::simulation {

namespace {

// A null service name becomes the empty string.
std::string dienstName(CFStringRef dienst) { return dienst ? CFStringText(dienst) : std::string(); }

}  // namespace

SimulierteZustimmung::SimulierteZustimmung(std::shared_ptr<SimuliertesAudioSystem> system)
    : system_(std::move(system)) {}

bool SimulierteZustimmung::laden(const std::string&) { return system_->szenario().zustimmung.vorhanden; }

TCCAccessPreflightFn SimulierteZustimmung::TCCAccessPreflight() {
  const auto& z = system_->szenario().zustimmung;
  if (!z.vorhanden || !z.preflightVorhanden) return {};
  return [system = system_](CFStringRef dienst, const void*) { return system->preflight(dienstName(dienst)); };
}

TCCAccessRequestFn SimulierteZustimmung::TCCAccessRequest() {
  const auto& z = system_->szenario().zustimmung;
  if (!z.vorhanden || !z.anfrageVorhanden) return {};
  return [system = system_](CFStringRef dienst, const void*, std::function<void(bool)> fertig) {
    system->anfragen(dienstName(dienst), std::move(fertig));
  };
}

}  // namespace zavren::simulation
