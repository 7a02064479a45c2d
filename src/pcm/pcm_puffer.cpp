/*
 * Factories for the PCM records that report invalid input or short memory with an empty result
 * rather than an exception.
 */
#include "pcm/pcm_puffer.h"

#include <cmath>
#include <new>

namespace zavren {

std::optional<PCMFormat> PCMFormat::anlegen(double rate) {
  if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
  return PCMFormat{rate};
}

std::unique_ptr<PCMPuffer> PCMPuffer::anlegen(std::uint32_t kapazitaet) {
  if (kapazitaet == 0) return nullptr;
  // The trailing () zero-fills the samples; nothrow turns a failed allocation into null.
  std::unique_ptr<float[]> daten(new (std::nothrow) float[kapazitaet]());
  if (!daten) return nullptr;
  return std::unique_ptr<PCMPuffer>(new (std::nothrow) PCMPuffer(std::move(daten), kapazitaet));
}

}  // namespace zavren
