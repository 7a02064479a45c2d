// The mix an input procedure hears: the sources of the playing processes
// that the device's tap includes, unless consent is refused.
#include "plattform/simulation/simuliertes_audio_system.h"

#include "plattform/simulation/ton_quelle.h"
#include "coreaudio/tap_regeln.h"

namespace zavren::simulation {

void SimuliertesAudioSystem::mischen(AudioObjectID geraet, std::uint64_t ersteNanos, std::uint32_t frames, double rate,
                                     std::uint32_t kanaele, float* ebenen,
                                     std::vector<std::shared_ptr<const std::vector<Ton>>>& quellen) {
  quellen.clear();
  std::vector<Zustellung> zustellungen;
  std::uint64_t ursprung;
  {
    std::lock_guard sperre(mutex_);
    if (szenario_.zeitAb == ZeitUrsprung::ersteDaten) ursprungSetzen(ersteNanos);
    // Sound follows scenario time; a device that records has a tap, so the
    // origin has come by now whichever the scenario names.
    ursprung = ursprungNanos_.value_or(ersteNanos);
    nachholen(jetztUnterSperre(), zustellungen);
    auto g = geraete_.find(geraet);
    const TapZustand* tap = g == geraete_.end() || g->second.zerstoert ? nullptr : eingangsTap(g->second);
    // Refused consent: the tap works but hears nothing.
    const bool verweigert = audio_ == 1 && bildschirm_ != 0;
    if (tap != nullptr && !verweigert) {
      for (AudioObjectID id : prozessReihe_) {
        const ProzessZustand& p = prozesse_.at(id);
        if (!p.ausgabe || !p.toene || p.toene->empty()) continue;
        if (!tapSchliesstEin(tap->beschreibung, id)) continue;
        quellen.push_back(p.toene);
      }
    }
  }
  zustellen(zustellungen);
  const double t0 = (static_cast<double>(ersteNanos) - static_cast<double>(ursprung)) / 1e9;
  // A source for one channel goes to that channel's plane, one for all to
  // the last plane; a channel the tap does not have hears nothing.
  for (const auto& toene : quellen)
    for (const Ton& ton : *toene) {
      const std::optional<std::uint32_t> kanal = tonKanal(ton);
      if (kanal && *kanal >= kanaele) continue;
      tonAddieren(ton, t0, rate, frames, ebenen + static_cast<std::size_t>(kanal.value_or(kanaele)) * frames);
    }
  quellen.clear();
}

}  // namespace zavren::simulation
