// The mix of one running tap, shared by the server's event thread and the
// input procedure's thread without a lock:
// - the event thread hangs the buffer of each included stream into a slot
//   and takes it out again when the stream goes, and counts the frames of
//   the sink's own monitor, which serves as the tap's clock;
// - the input procedure's thread reads the clock and sums the slots.
//
// A stream's samples are played from once `kVorlaufFrames` have gathered
// (chunks arrive every 15–25 ms), so that jitter never cuts them up; one
// that runs dry plays silence and gathers again; one that has piled up more
// than `kHoechstStauFrames` is cut back to the lead. A buffer taken out may
// be freed once `freigebbar` says the input thread is past it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "coreaudio/pulse/pulse_strom_puffer.h"

namespace zavren::pulse {

class PulseMischung {
 public:
  static constexpr std::size_t kPlaetze = 64;

  PulseMischung(std::uint32_t kanaele, double rate);

  std::uint32_t kanaele() const { return kanaele_; }
  double rate() const { return rate_; }
  std::uint64_t vorlaufFrames() const { return vorlauf_; }
  std::uint64_t hoechstStauFrames() const { return hoechstStau_; }

  // ---- event thread ----
  // False when every slot is taken (the stream is then left out).
  bool einhaengen(PulseStromPuffer* puffer);
  // Returns the mark to hand to `freigebbar`.
  std::uint64_t aushaengen(PulseStromPuffer* puffer);
  bool freigebbar(std::uint64_t marke) const;
  void taktZaehlen(std::uint64_t frames) { takt_.fetch_add(frames, std::memory_order_relaxed); }

  // ---- input thread ----
  std::uint64_t taktFrames() const { return takt_.load(std::memory_order_relaxed); }
  // Called once at the start of every round of the input thread, before it
  // looks at the slots; `laeuft` false when it leaves for good.
  void rundeBeginnen() { runde_.fetch_add(1, std::memory_order_seq_cst); }
  void eingangLaeuft(bool laeuft) { eingangLaeuft_.store(laeuft, std::memory_order_seq_cst); }
  // Writes `frames` interleaved frames: the sum of the ready streams.
  void mischen(float* ziel, std::uint32_t frames);

 private:
  const std::uint32_t kanaele_;
  const double rate_;
  const std::uint64_t vorlauf_;
  const std::uint64_t hoechstStau_;
  std::array<std::atomic<PulseStromPuffer*>, kPlaetze> plaetze_{};
  std::atomic<std::uint64_t> takt_{0};
  std::atomic<std::uint64_t> runde_{0};
  std::atomic<bool> eingangLaeuft_{false};
};

}  // namespace zavren::pulse
