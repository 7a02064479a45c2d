// One input procedure of this backend: from `starten` until `stoppen`
// returns, the procedure's block is called with the tap's mix as one
// interleaved float buffer, time-stamped with the host time
// (CLOCK_MONOTONIC nanoseconds) of its first sample.
//
// A round (everything the recordings hold, handed on) runs where the data
// arrives: on the server's event thread, once per wake-up of it that
// brought data (pulse_verbindung.h gathers the deliveries), so no thread
// of its own wakes while data flows. While no recording delivers (nothing
// plays, a lost server) the procedure's own thread runs a round every
// 100 ms, handing on silence at the pace of real time, so the timeline
// stays whole; the event thread's tick hands over to it when its rounds
// stall. Rounds never run on two threads at once: whoever finds one
// running leaves it be (the event thread wakes the procedure's thread,
// which picks up what came). The output never runs more than 100 ms ahead
// of real time, so a recording that comes with a backlog does not stretch
// the timeline.
//
// The timeline begins once the mix plays the recordings chosen first (or
// after `PulseMischung::kErsteWechselFristNanos` without), so its first
// buffer holds what was playing.
// A procedure without a tap gets an empty buffer list at real time's pace.
//
// `stoppen` returns after the last call of the block has returned, on
// whichever thread it ran. The mix tells the procedure of data only while
// it runs; whoever frees a stopped procedure must first be sure that no
// event thread is still between the mix and the procedure (the backend
// takes the server loop's lock, under which the loop hands data on).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/prozedur_faden.h"
#include "plattform/pulse/pulse_mischung.h"

namespace zavren::pulse {

class PulseIOFaden final : private PulseEingang {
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
  // How long the timeline waits at most for the first recordings' data.
  static std::chrono::milliseconds beginnFrist();
  // Returns after the last call of the block has returned.
  void stoppen();
  void zerstoeren();
  bool laeuft() const { return faden_.laeuft(); }
  // True inside the block (on whichever thread it runs) and on the
  // procedure's own thread.
  bool imEigenenFaden() const;

 private:
  // Everything a round carries from one to the next; allocated before the
  // first call, touched only by whoever holds `rundeLaeuft_`.
  struct Zeitlinie {
    std::shared_ptr<PulseMischung> mischung;
    double rate = 48000.0;
    std::uint32_t kanaele = 0;
    std::uint32_t hoechstFrames = 0;
    std::vector<float> daten;
    AudioBufferList liste{};
    AudioBufferList ausgabe{};
    std::uint64_t aufgerufen = 0;
    std::uint64_t startNanos = 0;
    bool begonnen = false;
    std::uint64_t abgerechnetBis = 0;  // real time accounted for in frames
    std::uint64_t geliefert = 0;       // frames handed over since the start
    double rest = 0.0;                 // fraction of a frame carried over
    std::uint64_t probe = 0;
    std::uint64_t vorigeHostzeit = 0;
    std::uint64_t vorigeDauer = 0;
  };

  void lauf();
  // One round, if no other runs now; false when another did.
  bool rundeVersuchen();
  // Returns once no round of the event thread runs (at once inside one).
  void rundeAbwarten() const;
  void runde();
  void lieferung() override;
  void pruefen() override;

  std::atomic<bool> begonnen_{false};
  const AudioObjectID geraet_;
  const AudioDeviceIOBlock block_;
  Zeitlinie z_;
  std::atomic<bool> aktiv_{false};        // rounds may run
  std::atomic<bool> rundeLaeuft_{false};  // one is running
  std::atomic<std::thread::id> rundenFaden_{};
  std::atomic<std::uint64_t> letzteRunde_{0};          // monotonic ns of the last round's start
  std::atomic<std::uint64_t> letzteFremdeRunde_{0};    // ... of the last one on the event thread
  ProzedurFaden faden_;
};

}  // namespace zavren::pulse
