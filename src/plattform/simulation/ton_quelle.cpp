/*
 * Renders one sound source, either a sine or a recording, by adding its samples into a caller's
 * buffer for any stretch of scenario time. tonAddieren picks the helper by the variant
 * alternative, and tonKanal reads `kanal` from whichever alternative is held. Each helper derives
 * its starting point from `t0` alone and keeps no state between calls.
 */
#include "plattform/simulation/ton_quelle.h"

#include <cmath>

namespace zavren::simulation {

namespace {

constexpr double kZweiPi = 6.283185307179586476925286766559;

void sinusAddieren(const Sinus& s, double t0, double rate, std::uint32_t frames, float* ziel) {
  // Only the fraction of the phase matters; taking it first keeps the
  // precision when t0 is hours into the scenario.
  double phase = std::fmod(s.frequenzHz * t0, 1.0);
  // Phase advance per output frame, in cycles: 440 Hz at 48000 Hz gives about 0.00917.
  const double schritt = s.frequenzHz / rate;
  for (std::uint32_t i = 0; i < frames; ++i) {
    ziel[i] += static_cast<float>(s.amplitude * std::sin(kZweiPi * phase));
    phase += schritt;
    // Keeps the phase in 0..1; floor also covers a step of a whole cycle or more, when the
    // frequency reaches the rate.
    if (phase >= 1.0) phase -= std::floor(phase);
  }
}

void aufnahmeAddieren(const Aufnahme& a, double t0, double rate, std::uint32_t frames, float* ziel) {
  if (!a.samples || a.samples->empty()) return;
  const auto& s = *a.samples;
  const auto n = static_cast<std::int64_t>(s.size());
  // Position in recording frames of the first output sample: t0 = 2 s, beginnMs = 500 and a 44100
  // Hz recording give 66150; before the start it is negative and those frames are skipped.
  const double anfang = (t0 - static_cast<double>(a.beginnMs) / 1000.0) * a.rate;
  const double schritt = a.rate / rate;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double position = anfang + i * schritt;
    if (position < 0) continue;
    auto index = static_cast<std::int64_t>(std::floor(position));
    const auto anteil = static_cast<float>(position - static_cast<double>(index));
    std::int64_t naechster = index + 1;
    // A loop wraps both indices, so the last sample blends toward the first; without a loop the
    // last sample blends toward 0.
    if (a.schleife) {
      index %= n;
      naechster %= n;
    } else if (index >= n) {
      continue;
    }
    const float links = s[static_cast<std::size_t>(index)];
    const float rechts = naechster < n ? s[static_cast<std::size_t>(naechster)] : 0.0f;
    ziel[i] += static_cast<float>(a.amplitude) * (links + (rechts - links) * anteil);
  }
}

}  // namespace

void tonAddieren(const Ton& ton, double t0Sekunden, double rate, std::uint32_t frames, float* ziel) {
  // A rate of zero or below adds nothing to `ziel`.
  if (rate <= 0) return;
  if (const auto* s = std::get_if<Sinus>(&ton)) {
    sinusAddieren(*s, t0Sekunden, rate, frames, ziel);
  } else {
    aufnahmeAddieren(std::get<Aufnahme>(ton), t0Sekunden, rate, frames, ziel);
  }
}

std::optional<std::uint32_t> tonKanal(const Ton& ton) {
  return std::visit([](const auto& quelle) { return quelle.kanal; }, ton);
}

}  // namespace zavren::simulation
