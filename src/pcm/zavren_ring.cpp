#include "pcm/zavren_ring.h"

#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" ZavrenRing* zavren_ring_neu(uint64_t kapazitaet) {
  if (kapazitaet == 0 || (kapazitaet & (kapazitaet - 1)) != 0) return nullptr;
  if (kapazitaet > SIZE_MAX / sizeof(float)) return nullptr;  // the byte count would not fit
  void* speicher = std::calloc(1, sizeof(ZavrenRing));
  if (speicher == nullptr) return nullptr;
  // calloc gives zero bytes; the atomics are then constructed in place at 0.
  auto* ring = new (speicher) ZavrenRing{};
  ring->daten = static_cast<float*>(std::calloc(kapazitaet, sizeof(float)));
  if (ring->daten == nullptr) {
    ring->~ZavrenRing();
    std::free(speicher);
    return nullptr;
  }
  ring->kapazitaet = kapazitaet;
  ring->maske = kapazitaet - 1;
  return ring;
}

extern "C" void zavren_ring_frei(ZavrenRing* ring) {
  if (ring == nullptr) return;
  std::free(ring->daten);
  ring->~ZavrenRing();
  std::free(ring);
}
