// The thread of one input procedure, as every backend runs it: started at
// most once at a time, asked to stop through a flag that its waits see at
// once, joined so that `stoppen` returns only after the last call of the
// block has returned, and refusing to start again once destroyed. What the
// thread does (its pace, what it hands the block) is the backend's.
//
// Start, stop and destroy are serialised by a mutex of their own, which the
// thread never takes. `wecken` takes no lock and never waits, so a
// real-time producer (a server's event thread) may call it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "coreaudio/audio_hal.h"

namespace zavren {

class ProzedurFaden {
 public:
  ProzedurFaden() = default;
  ~ProzedurFaden();  // stops the thread
  ProzedurFaden(const ProzedurFaden&) = delete;
  ProzedurFaden& operator=(const ProzedurFaden&) = delete;

  // Runs `lauf` on a new thread: 0; 'nope' once destroyed; 'what'
  // (kAudioHardwareUnspecifiedError) when the system gives no thread, and
  // nothing runs then. Starting a running thread does nothing (and `lauf`
  // never runs).
  OSStatus starten(std::function<void()> lauf);
  // Returns after `lauf` has returned; at once when nothing runs.
  void stoppen();
  // Stops for good; a later `starten` answers 'nope'.
  void zerstoeren();

  bool laeuft() const;
  // True on the thread itself (inside `lauf`).
  bool imEigenenFaden() const;

  // For `lauf`: waits until `bis`, or until `wecken` was called since the
  // last wait; true as soon as it is asked to stop, and then it must
  // return.
  bool warten(std::chrono::steady_clock::time_point bis);
  // Ends the thread's current or next wait early (data has come). Lock-free.
  void wecken();

 private:
  void anhalten();  // with steuerung_ held

  mutable std::mutex steuerung_;
  std::thread faden_;
  bool zerstoert_ = false;

  // A futex word: every wake-up and the stop request count it up, so a
  // wake-up between the thread's look and its sleep is never lost.
  std::atomic<std::uint32_t> weckZaehler_{0};
  std::uint32_t gesehen_ = 0;  // the thread's own: the count its last wait returned at
  std::atomic<bool> anhaltenVerlangt_{false};
  std::atomic<std::thread::id> fadenID_{};
};

}  // namespace zavren
