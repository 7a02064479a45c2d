// What a process plays, rendered for any stretch of scenario time. Every
// sample is computed from absolute time, not from a running state, so a
// source sounds the same whichever tap records it and continues without a
// click when a tap is replaced.
#pragma once

#include <cstdint>

#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

// Adds `frames` mono samples of `ton` at `rate` Hz to `ziel`; the first one
// is the source's sample at `t0Sekunden` of scenario time. A recording at
// another rate is resampled by linear interpolation.
void tonAddieren(const Ton& ton, double t0Sekunden, double rate, std::uint32_t frames, float* ziel);

// The one tap channel the source sounds on; absent: every channel.
std::optional<std::uint32_t> tonKanal(const Ton& ton);

}  // namespace zavren::simulation
