// The lock-free hand-over of one server stream's samples from the server's
// event thread (the producer) to the input procedure's thread (the
// consumer): a single-producer, single-consumer ring of interleaved float
// frames. The producer never waits: what does not fit is dropped. The
// fields under "set before it is hung in" are written by the producer's
// thread before the buffer is published to the mix and only read after;
// the fields under "consumer" only the consumer touches.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "coreaudio/monoton_nanos.h"


namespace zavren::pulse {

class PulseStromPuffer {
 public:
  // `frames` is rounded up to a power of two.
  PulseStromPuffer(std::uint32_t kanaele, std::uint64_t frames)
      : kanaele_(kanaele), kapazitaet_(aufZweierpotenz(frames)), maske_(kapazitaet_ - 1),
        daten_(new float[kapazitaet_ * kanaele]()) {}

  std::uint32_t kanaele() const { return kanaele_; }

  // ---- producer ----
  // Frames appended since the start.
  std::uint64_t geschrieben() const { return schreib_.load(std::memory_order_relaxed); }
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
    letzteLieferung_.store(jetztNanos(), std::memory_order_relaxed);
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
  // Frames consumed since the start (what the output has taken or skipped).
  std::uint64_t gelesen() const { return lese_.load(std::memory_order_relaxed); }
  // The monotonic time of the last delivery (0: none yet).
  std::uint64_t letzteLieferung() const { return letzteLieferung_.load(std::memory_order_relaxed); }
  // Copies `frames` frames from `ab` frames past the read position, summed
  // over the channels, to `ziel`, without consuming them; false when not
  // that many are there.
  bool spaehen(std::uint64_t ab, std::uint64_t frames, float* ziel) const {
    const std::uint64_t l = lese_.load(std::memory_order_relaxed);
    if (schreib_.load(std::memory_order_acquire) - l < ab + frames) return false;
    for (std::uint64_t i = 0; i < frames; ++i) {
      const float* quelle = &daten_[((l + ab + i) & maske_) * kanaele_];
      float summe = 0.0f;
      for (std::uint32_t k = 0; k < kanaele_; ++k) summe += quelle[k];
      ziel[i] = summe;
    }
    return true;
  }
  // Adds `frames` frames onto `ziel` scaled by a gain that goes from `von`
  // to `bis` over them, and consumes them; at most what is there.
  std::uint64_t addierenMitRampe(float* ziel, std::uint64_t frames, float von, float bis) {
    const std::uint64_t l = lese_.load(std::memory_order_relaxed);
    const std::uint64_t n = std::min(frames, schreib_.load(std::memory_order_acquire) - l);
    const float schritt = frames > 0 ? (bis - von) / static_cast<float>(frames) : 0.0f;
    for (std::uint64_t i = 0; i < n; ++i) {
      const float g = von + schritt * (static_cast<float>(i) + 0.5f);
      const float* quelle = &daten_[((l + i) & maske_) * kanaele_];
      for (std::uint32_t k = 0; k < kanaele_; ++k) ziel[i * kanaele_ + k] += g * quelle[k];
    }
    lese_.store(l + n, std::memory_order_release);
    return n;
  }
  void verwerfen(std::uint64_t frames) {
    const std::uint64_t l = lese_.load(std::memory_order_relaxed);
    const std::uint64_t n = std::min(frames, schreib_.load(std::memory_order_acquire) - l);
    lese_.store(l + n, std::memory_order_release);
  }

  // ---- set before it is hung in ----
  std::uint64_t gruppe = 0;      // the recordings that make one whole mix together
  bool ausrichten = false;       // carries what the mix holds already: find its place in it
  // Opened while something plays, for the first timeline: silence it
  // begins with is no part of the sink's sound (pipewire-pulse hands a new
  // monitor recording a fragment of zeros first), and the timeline begins
  // with its first sound, or once a few fragments of silence have come (a
  // player may well play silence).
  bool stilleVorweg = false;

  // ---- set by the event thread before it chooses the ring's group ----
  // Kept in step with the output while another group plays (the sink's
  // monitor while the included streams are recorded one by one), so that
  // going back to it needs no new place.
  std::atomic<bool> mitlaufen{false};
  // The mix hands over to it only once it has consumed this many frames.
  std::atomic<std::uint64_t> uebergabeAb{0};

  // ---- consumer ----
  bool bereit = false;           // placed in the timeline, plays
  bool ausgerichtet = false;     // its place is found: `versatz` frames are to be skipped
  std::uint64_t versatz = 0;      // the output position of its first frame, once placed
  std::uint64_t schuld = 0;       // frames still to be skipped as they come, after a hand-over
  std::uint64_t einrastVersuche = 0;
  std::uint64_t stilleVerworfen = 0;  // frames of leading silence dropped (`stilleVorweg`)

  // The host clock (monoton_nanos.h): deliveries and rounds compare on it.
  static std::uint64_t jetztNanos() { return monotonNanos(); }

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
  std::atomic<std::uint64_t> letzteLieferung_{0};
};

}  // namespace zavren::pulse
