// The consumer side of capture: on a serial queue of its own it drains the
// sample ring, converts the samples to the target rate and writes whole
// 100 ms frames of s16le mono. Its timer runs about once per frame, right
// after the input callback that should complete the frame, and every 20 ms
// while it cannot tell. It keeps the output timeline continuous across
// session rebuilds (silence for the gap, at most 10 s) and across a stalled
// reader (samples the ring dropped come back as silence at their place, at
// most 10 s per loss), reports the wall-clock time of a configuration's
// first sample, reports dropped samples, flushes the converter when a
// configuration ends, pads the last frame at the very end, and stops for good
// when the output or the converter fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"
#include "lifecycle/dispatch.h"
#include "pcm/zavren_ring.h"

namespace zavren {

class PCMPumpe {
 public:
  // Called once per configuration with the first sample's wall-clock time in
  // ms since the epoch, or nullopt when the input carried no host time.
  using ErsteDatenFn = std::function<void(std::optional<std::int64_t> erstesSampleMs)>;
  // Called when the pump stops: with the converter's error, or nullopt when
  // the output failed.
  using AbbruchFn = std::function<void(std::optional<CoreAudioFehler> fehler)>;

  // `uhr` (the audio seam whose host clock stamps the input) and `ring` are
  // borrowed and must outlive the pump's timer; frames go to `fd`.
  static std::shared_ptr<PCMPumpe> erzeugen(AudioHAL& uhr, ZavrenRing* ring, std::int64_t zielRate, int fd = 1);
  virtual ~PCMPumpe() = default;

  // Each runs synchronously on the pump's queue.
  virtual Ergebnis<void> konfigurieren(double quellRate, std::optional<std::uint64_t> lueckeAbNanos,
                                       ErsteDatenFn beiErstenDaten) = 0;
  virtual void starten() = 0;
  virtual void leeren(bool endgueltig) = 0;
  virtual std::int64_t geschriebeneBytes() = 0;

  // Set once by the owner, before starten().
  virtual void setzeBeiAbbruch(AbbruchFn beiAbbruch) = 0;
  virtual const dispatch::queue_t& queue() const = 0;
};

}  // namespace zavren
