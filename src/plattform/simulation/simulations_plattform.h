// A whole platform from one simulated audio system: its audio seam, the
// identity of its process table and its consent service.
#pragma once

#include <memory>

#include "coreaudio/plattform.h"
#include "plattform/simulation/simuliertes_audio_system.h"

namespace zavren::simulation {

Plattform plattformVon(const std::shared_ptr<SimuliertesAudioSystem>& system);

}  // namespace zavren::simulation
