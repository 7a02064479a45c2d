// One input procedure of this backend and the thread that runs it: from
// `starten` until `stoppen` returns, the procedure's block is called with
// the tap's mix as one interleaved float buffer, time-stamped with the host
// time (CLOCK_MONOTONIC nanoseconds) of its first sample.
//
// The thread sleeps until a recording delivers (pulse_mischung.h wakes it)
// and then hands on what every recording that delivers holds: at most one
// wake-up per delivery, and the pace is the sink's own. While no recording
// delivers (nothing plays, a lost server) it wakes every 50 ms and hands on
// silence at the pace of real time, so the timeline stays whole. The output
// never runs more than 100 ms ahead of real time, so a recording that comes
// with a backlog does not stretch the timeline.
//
// The timeline begins once the mix plays the recordings chosen first (or
// after a second without), so its first buffer holds what was playing.
// A procedure without a tap gets an empty buffer list at real time's pace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "coreaudio/audio_hal.h"
#include "coreaudio/prozedur_faden.h"
#include "plattform/pulse/pulse_mischung.h"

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
  // Waits until the timeline has begun, at most `frist`.
  void beginnAbwarten(std::chrono::milliseconds frist) const;
  // Returns after the last call of the block has returned.
  void stoppen() { faden_.stoppen(); }
  void zerstoeren() { faden_.zerstoeren(); }
  bool laeuft() const { return faden_.laeuft(); }
  bool imEigenenFaden() const { return faden_.imEigenenFaden(); }

 private:
  void lauf(const std::shared_ptr<PulseMischung>& mischung, double rate);

  std::atomic<bool> begonnen_{false};
  const AudioObjectID geraet_;
  const AudioDeviceIOBlock block_;
  ProzedurFaden faden_;
};

}  // namespace zavren::pulse
