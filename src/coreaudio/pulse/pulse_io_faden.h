// One input procedure of this backend and the thread that runs it: from
// `starten` until `stoppen` returns, the procedure's block is called at the
// pace of real time with the tap's mix as one interleaved float buffer,
// time-stamped with the host time (CLOCK_MONOTONIC nanoseconds) of its
// first sample.
//
// The pace: the frames the sink's monitor has delivered (the tap's clock),
// so that the mix never drifts against the streams it sums; while the clock
// is silent for longer than `kTaktPause` (the first second of a new
// recording, a lost server), the monotonic clock takes over, so the
// procedure runs on also when nothing plays and the timeline stays whole.
// The output never runs more than 100 ms ahead of real time, so a clock that
// comes back with a backlog does not stretch the timeline.
// A procedure without a tap gets an empty buffer list at the same pace.
#pragma once

#include <cstdint>
#include <memory>

#include "coreaudio/audio_hal.h"
#include "coreaudio/prozedur_faden.h"
#include "coreaudio/pulse/pulse_mischung.h"

namespace zavren::pulse {

class PulseIOFaden {
 public:
  PulseIOFaden(AudioObjectID geraet, AudioDeviceIOBlock block);
  ~PulseIOFaden();
  PulseIOFaden(const PulseIOFaden&) = delete;
  PulseIOFaden& operator=(const PulseIOFaden&) = delete;

  AudioObjectID geraet() const { return geraet_; }

  // 0, or 'nope' once destroyed. `mischung` null: no input. Starting a
  // running procedure does nothing.
  OSStatus starten(std::shared_ptr<PulseMischung> mischung, double rate);
  // Returns after the last call of the block has returned.
  void stoppen() { faden_.stoppen(); }
  void zerstoeren() { faden_.zerstoeren(); }
  bool laeuft() const { return faden_.laeuft(); }
  bool imEigenenFaden() const { return faden_.imEigenenFaden(); }

 private:
  void lauf(const std::shared_ptr<PulseMischung>& mischung, double rate);

  const AudioObjectID geraet_;
  const AudioDeviceIOBlock block_;
  ProzedurFaden faden_;
};

// Nanoseconds of CLOCK_MONOTONIC: this backend's host time.
std::uint64_t monotonNanos();

}  // namespace zavren::pulse
