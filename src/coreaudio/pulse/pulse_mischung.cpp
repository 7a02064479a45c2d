#include "coreaudio/pulse/pulse_mischung.h"

#include <algorithm>
#include <cmath>

namespace zavren::pulse {

namespace {

constexpr double kVorlaufSekunden = 0.030;
constexpr double kHoechstStauSekunden = 0.250;

}  // namespace

PulseMischung::PulseMischung(std::uint32_t kanaele, double rate)
    : kanaele_(kanaele),
      rate_(rate),
      vorlauf_(static_cast<std::uint64_t>(std::llround(rate * kVorlaufSekunden))),
      hoechstStau_(static_cast<std::uint64_t>(std::llround(rate * kHoechstStauSekunden))) {}

bool PulseMischung::einhaengen(PulseStromPuffer* puffer) {
  for (auto& platz : plaetze_) {
    PulseStromPuffer* leer = nullptr;
    if (platz.compare_exchange_strong(leer, puffer, std::memory_order_seq_cst)) return true;
  }
  return false;
}

std::uint64_t PulseMischung::aushaengen(PulseStromPuffer* puffer) {
  for (auto& platz : plaetze_) {
    PulseStromPuffer* erwartet = puffer;
    if (platz.compare_exchange_strong(erwartet, nullptr, std::memory_order_seq_cst)) break;
  }
  return runde_.load(std::memory_order_seq_cst);
}

bool PulseMischung::freigebbar(std::uint64_t marke) const {
  // A round that began after the slot was emptied cannot see the buffer,
  // and the round that might have seen it has ended when the next begins.
  return !eingangLaeuft_.load(std::memory_order_seq_cst) || runde_.load(std::memory_order_seq_cst) > marke;
}

void PulseMischung::mischen(float* ziel, std::uint32_t frames) {
  std::fill(ziel, ziel + static_cast<std::size_t>(frames) * kanaele_, 0.0f);
  for (auto& platz : plaetze_) {
    PulseStromPuffer* p = platz.load(std::memory_order_acquire);
    if (p == nullptr || p->kanaele() != kanaele_) continue;
    std::uint64_t da = p->verfuegbar();
    if (!p->bereit) {
      if (da < vorlauf_) continue;
      p->bereit = true;
    }
    // Piled up (a burst, or the thread was late): keep only the lead.
    if (da > hoechstStau_ + frames) {
      p->verwerfen(da - vorlauf_ - frames);
      da = p->verfuegbar();
    }
    const std::uint64_t genommen = p->addieren(ziel, frames);
    if (genommen < frames) p->bereit = false;  // ran dry: silence, then gather again
  }
}

}  // namespace zavren::pulse
