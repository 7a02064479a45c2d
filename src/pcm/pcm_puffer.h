// The records the sample-rate converter works on: a format (32-bit float,
// one channel, at a rate) and a preallocated buffer of such samples with a
// capacity and a current length in frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace zavren {

// 32-bit float PCM, one channel, at `rate` Hz.
struct PCMFormat {
  double rate = 0;

  // Absent unless the rate is finite and positive.
  static std::optional<PCMFormat> anlegen(double rate);
};

class PCMPuffer {
 public:
  // A zero-filled buffer of `kapazitaet` frames; absent for a capacity of 0
  // or when memory is short.
  static std::unique_ptr<PCMPuffer> anlegen(std::uint32_t kapazitaet);

  std::uint32_t kapazitaet() const { return kapazitaet_; }
  std::uint32_t laenge() const { return laenge_; }
  // Clamped to the capacity.
  void setzeLaenge(std::uint32_t laenge) { laenge_ = laenge < kapazitaet_ ? laenge : kapazitaet_; }
  float* daten() { return daten_.get(); }
  const float* daten() const { return daten_.get(); }

 private:
  PCMPuffer(std::unique_ptr<float[]> daten, std::uint32_t kapazitaet)
      : daten_(std::move(daten)), kapazitaet_(kapazitaet) {}

  std::unique_ptr<float[]> daten_;
  std::uint32_t kapazitaet_;
  std::uint32_t laenge_ = 0;
};

}  // namespace zavren
