// The lock-free hand-over of one server stream's samples from the server's
// event thread (the producer) to the input procedure's thread (the
// consumer): a single-producer, single-consumer ring of interleaved float
// frames. The producer never waits: what does not fit is dropped. Only the
// consumer touches `bereit`.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace zavren::pulse {

class PulseStromPuffer {
 public:
  // `frames` is rounded up to a power of two.
  PulseStromPuffer(std::uint32_t kanaele, std::uint64_t frames)
      : kanaele_(kanaele), kapazitaet_(aufZweierpotenz(frames)), maske_(kapazitaet_ - 1),
        daten_(new float[kapazitaet_ * kanaele]()) {}

  std::uint32_t kanaele() const { return kanaele_; }

  // ---- producer ----
  // Appends whole frames; `daten` null appends silence (a hole in the
  // server's stream is silence of its length). Returns the frames written.
  std::uint64_t schreiben(const float* daten, std::uint64_t frames) {
    const std::uint64_t s = schreib_.load(std::memory_order_relaxed);
    const std::uint64_t frei = kapazitaet_ - (s - lese_.load(std::memory_order_acquire));
    const std::uint64_t n = std::min(frames, frei);
    for (std::uint64_t i = 0; i < n; ++i) {
      float* ziel = &daten_[((s + i) & maske_) * kanaele_];
      for (std::uint32_t k = 0; k < kanaele_; ++k) ziel[k] = daten ? daten[i * kanaele_ + k] : 0.0f;
    }
    schreib_.store(s + n, std::memory_order_release);
    return n;
  }

  // ---- consumer ----
  std::uint64_t verfuegbar() const {
    return schreib_.load(std::memory_order_acquire) - lese_.load(std::memory_order_relaxed);
  }
  // Adds the next `frames` frames onto `ziel` (interleaved, same channel
  // count) and consumes them; at most what is there.
  std::uint64_t addieren(float* ziel, std::uint64_t frames) {
    const std::uint64_t l = lese_.load(std::memory_order_relaxed);
    const std::uint64_t n = std::min(frames, schreib_.load(std::memory_order_acquire) - l);
    for (std::uint64_t i = 0; i < n; ++i) {
      const float* quelle = &daten_[((l + i) & maske_) * kanaele_];
      for (std::uint32_t k = 0; k < kanaele_; ++k) ziel[i * kanaele_ + k] += quelle[k];
    }
    lese_.store(l + n, std::memory_order_release);
    return n;
  }
  void verwerfen(std::uint64_t frames) {
    const std::uint64_t l = lese_.load(std::memory_order_relaxed);
    const std::uint64_t n = std::min(frames, schreib_.load(std::memory_order_acquire) - l);
    lese_.store(l + n, std::memory_order_release);
  }

  bool bereit = false;  // consumer only: enough has gathered to play from

 private:
  static std::uint64_t aufZweierpotenz(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
  }

  const std::uint32_t kanaele_;
  const std::uint64_t kapazitaet_;
  const std::uint64_t maske_;
  std::unique_ptr<float[]> daten_;
  alignas(64) std::atomic<std::uint64_t> schreib_{0};
  alignas(64) std::atomic<std::uint64_t> lese_{0};
};

}  // namespace zavren::pulse
