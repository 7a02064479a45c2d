#include "pcm/pcm_strom.h"

#include <cmath>

#include "output/ausgabe.h"

namespace zavren {

PCMStrom::PCMStrom(std::int64_t zielRate, int fd) : rahmenBytes_((zielRate / 10) * 2), fd_(fd) {
  // Room for 8 frames, so steady operation never reallocates.
  if (rahmenBytes_ > 0) bytes_.reserve(static_cast<std::size_t>(rahmenBytes_) * 8);
}

std::int16_t PCMStrom::alsInt16(float x) {
  if (!std::isfinite(x)) return 0;
  if (x >= 1.0f) x = 1.0f;
  if (x <= -1.0f) x = -1.0f;
  // roundf rounds halves away from zero; with the clamp the result lies in
  // -32767..32767.
  return static_cast<std::int16_t>(std::round(x * 32767.0f));
}

void PCMStrom::anhaengen(const float* start, std::size_t anzahl) {
  if (start == nullptr || anzahl == 0) return;
  const std::size_t alt = bytes_.size();
  bytes_.resize(alt + 2 * anzahl);
  std::uint8_t* ziel = bytes_.data() + alt;
  for (std::size_t i = 0; i < anzahl; ++i) {
    const auto wert = static_cast<std::uint16_t>(alsInt16(start[i]));
    ziel[2 * i] = static_cast<std::uint8_t>(wert & 0xFF);
    ziel[2 * i + 1] = static_cast<std::uint8_t>(wert >> 8);
  }
}

void PCMStrom::stilleAnhaengen(std::int64_t samples) {
  if (samples <= 0) return;
  bytes_.resize(bytes_.size() + 2 * static_cast<std::size_t>(samples), 0);
}

void PCMStrom::auffuellen() {
  if (rahmenBytes_ <= 0) return;
  const auto rest = static_cast<std::int64_t>(bytes_.size()) % rahmenBytes_;
  if (rest != 0) bytes_.resize(bytes_.size() + static_cast<std::size_t>(rahmenBytes_ - rest), 0);
}

bool PCMStrom::rahmenSchreiben() {
  if (rahmenBytes_ <= 0) return true;
  const std::int64_t ganz = (static_cast<std::int64_t>(bytes_.size()) / rahmenBytes_) * rahmenBytes_;
  if (ganz == 0) return true;
  const bool ok = schreibeAlles(fd_, bytes_.data(), ganz);
  if (ok) geschriebeneBytes_ += ganz;
  // Dropped whether or not the write succeeded: after a failure the output
  // is over, and part of those frames may have reached the descriptor.
  bytes_.erase(bytes_.begin(), bytes_.begin() + ganz);
  return ok;
}

}  // namespace zavren
