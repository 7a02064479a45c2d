// One input procedure of the simulated audio system and the thread that runs
// it: from `starten` until `stoppen` returns, the procedure's block is called
// at the pace of real time with one buffer of input per call, in the format
// of the device's tap, time-stamped with the host time of its first sample.
// The device clock may run off real time by some ppm, calls may come late by
// a random jitter, the nominal rate may change while it runs, and chosen
// calls may carry an unusual buffer list (szenario.h, PufferAbweichung).
// Control calls are serialised by a mutex of their own and never run while
// the system's state lock is held, so the thread may take that lock to mix.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/prozedur_faden.h"
#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

class IOFaden {
 public:
  struct Takt {
    double rate = 48000.0;
    std::uint32_t frames = 512;
    AudioStreamBasicDescription format{};  // of the delivered buffers
    // A mono tap's one channel is the average of the channels of the mix a
    // stereo tap would hear, `mischKanaele` of them.
    bool mono = false;
    std::uint32_t mischKanaele = 0;
    bool mitEingang = true;                // false: an empty buffer list (a device without input)
    bool hostzeitGueltig = true;
    double driftPpm = 0.0;
    std::int64_t jitterMs = 0;
    std::vector<PufferAbweichung> abweichungen;
  };
  // Fills `kanaele` + 1 planes of `frames` samples each (zeroed before;
  // `kanaele` is the format's channels, or a mono tap's `mischKanaele`),
  // whose first sample is at `ersteNanos` of the monotonic clock and which
  // follow each other at `rate` Hz of real time: plane c is what only channel
  // c hears, plane `kanaele` what every channel hears. Called on the
  // procedure's thread.
  using Mischer = std::function<void(std::uint64_t ersteNanos, std::uint32_t frames, double rate,
                                     std::uint32_t kanaele, float* ebenen)>;

  IOFaden(AudioObjectID geraet, AudioDeviceIOBlock block);
  ~IOFaden();  // stops the thread
  IOFaden(const IOFaden&) = delete;
  IOFaden& operator=(const IOFaden&) = delete;

  AudioObjectID geraet() const { return geraet_; }

  // 0, or 'nope' once destroyed. Starting a running procedure does nothing.
  OSStatus starten(const Takt& takt, Mischer mischer);
  // Returns after the last call of the block has returned; no call follows.
  void stoppen() { faden_.stoppen(); }
  // Stops for good; a later `starten` answers 'nope'.
  void zerstoeren() { faden_.zerstoeren(); }

  // The nominal rate changes from the next call on (the device's rate was
  // changed while it runs). Safe from any thread.
  void rateSetzen(double rate);

  bool laeuft() const { return faden_.laeuft(); }
  // True on the procedure's own thread (inside its block).
  bool imEigenenFaden() const { return faden_.imEigenenFaden(); }

 private:
  void lauf(const Takt& takt, const Mischer& mischer);

  const AudioObjectID geraet_;
  const AudioDeviceIOBlock block_;
  std::atomic<double> neueRate_{0.0};  // 0: no change pending
  ProzedurFaden faden_;
};

}  // namespace zavren::simulation
