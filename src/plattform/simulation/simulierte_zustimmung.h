// The consent service of a simulated audio system, behind the same seam as
// the platform's framework: whether it loads, whether each of its two
// functions is found, and what they answer come from the scenario.
#pragma once

#include <memory>

#include "plattform/simulation/simuliertes_audio_system.h"
#include "coreaudio/tcc_bibliothek.h"

namespace zavren::simulation {

class SimulierteZustimmung final : public TCCBibliothek {
 public:
  explicit SimulierteZustimmung(std::shared_ptr<SimuliertesAudioSystem> system);

  // Any path loads when the scenario's service exists.
  bool laden(const std::string& pfad) override;
  TCCAccessPreflightFn TCCAccessPreflight() override;
  TCCAccessRequestFn TCCAccessRequest() override;

 private:
  const std::shared_ptr<SimuliertesAudioSystem> system_;
};

}  // namespace zavren::simulation
